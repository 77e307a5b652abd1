#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <thread>

#include "bus_recorder.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "store/db.h"

namespace {

QStringList placeholders(const QString& text) {
  QStringList out;
  QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%[sd]|#device|#time")).globalMatch(text);
  while (it.hasNext()) out << it.next().captured();
  out.sort();
  return out;
}

TEST(LangRes, BothTablesHoldTheSameKeysInTheSameOrder) {
  const QStringList eng = lang_res()->eng().keys();
  const QStringList zh = lang_res()->zhcn().keys();
  // The 244 texts of the interface, two errors of writes the store refuses, an exchange file
  // too large to import, the two notes of a sign-out that kept the library, a text the service
  // refuses, the sign-in screen's notices of a missing service and a page that did not load,
  // with its retry, then the failures of the machine told to the user (a save, an export, a
  // read, the library), and what the service refuses as too large (a sheet, a library's check,
  // a sheet to publish).
  EXPECT_EQ(eng.size(), 260);
  EXPECT_EQ(eng, zh);
  EXPECT_EQ(eng.first(), QStringLiteral("wechat_login"));
  EXPECT_EQ(eng.at(243), QStringLiteral("autopair"));
  EXPECT_EQ(eng.at(246), QStringLiteral("import_too_large"));
  EXPECT_EQ(eng.at(249), QStringLiteral("sheet_upload_refused"));
  EXPECT_EQ(eng.at(252), QStringLiteral("retry"));
  EXPECT_EQ(eng.at(256), QStringLiteral("library_not_opened"));
  EXPECT_EQ(eng.last(), QStringLiteral("publish_too_large"));
  EXPECT_EQ(QSet<QString>(eng.begin(), eng.end()).size(), 260);  // no key twice
  for (const QString& k : eng) {
    const QString e = lang_res()->eng().value(k);
    const QString z = lang_res()->zhcn().value(k);
    EXPECT_FALSE(e.isEmpty()) << qPrintable(k);
    EXPECT_FALSE(z.isEmpty()) << qPrintable(k);
    EXPECT_EQ(placeholders(e), placeholders(z)) << qPrintable(k);
    // Chinese texts carry access keys only in the menu bar and the window menu.
    static const QSet<QString> with_keys = {"menu_file",    "menu_edit",     "menu_markup",
                                            "menu_view",    "menu_help",     "menu_minimize",
                                            "menu_maximize", "menu_restore", "menu_close"};
    EXPECT_EQ(z.contains(QRegularExpression(QStringLiteral("&[^&]"))), with_keys.contains(k)) << qPrintable(k);
  }
}

TEST(LangRes, GivenTextsAreKeptExactly) {
  EXPECT_EQ(lang_res()->eng().value(QStringLiteral("delete_warning")),
            QStringLiteral("Are you sure you want to move the selected folder to Trash?\r\n\r\n"
                           "All subfolders and sheets in the selected folder will be moved to Trash."));
  EXPECT_EQ(lang_res()->zhcn().value(QStringLiteral("import_dup")), QStringLiteral("文稿库中已经存在文稿 \"%s\"，仍要导入当前文稿吗？"));
  EXPECT_EQ(lang_res()->eng().value(QStringLiteral("conflict_comment")),
            QStringLiteral("Copy of the sheet edited on \"#device\" on #time"));
  EXPECT_EQ(lang_res()->zhcn().value(QStringLiteral("menu_file")), QStringLiteral("文件(&F)"));
  EXPECT_EQ(lang_res()->eng().value(QStringLiteral("btn_ok")), QStringLiteral("&OK"));
}

TEST(LangRes, LanguageFollowsThePreferenceInAnyCase) {
  db()->save_info(QStringLiteral("lang"), QStringLiteral("en_us"));
  EXPECT_EQ(lang_res()->get(QStringLiteral("trash")), QStringLiteral("Trash"));
  const QString earlier = lang_res()->get(QStringLiteral("inbox"));

  BusRecorder bus;
  option()->set_language(QStringLiteral("zh_cn"));
  EXPECT_EQ(lang_res()->get(QStringLiteral("trash")), QStringLiteral("废纸篓"));
  EXPECT_EQ(earlier, QStringLiteral("Inbox"));  // a text handed out before does not change
  option()->set_language(QStringLiteral("en_us"));
  EXPECT_EQ(lang_res()->get(QStringLiteral("trash")), QStringLiteral("Trash"));
  option()->set_language(QStringLiteral("ZH_CN"));
  EXPECT_EQ(lang_res()->get(QStringLiteral("trash")), QStringLiteral("废纸篓"));
  EXPECT_EQ(db()->load_info(QStringLiteral("lang")), QStringLiteral("ZH_CN"));
  bus.settle();
  EXPECT_EQ(bus.count(MSG_LANGUAGE_CHANGED), 3);

  EXPECT_EQ(lang_res()->get(QStringLiteral("no_such_key")), QString());
  EXPECT_EQ(lang_res()->get(QStringLiteral("Trash")), QString());  // keys are case-sensitive
}

TEST(LangRes, LookupsOnWorkersWhileTheLanguageSwitches) {
  db()->save_info(QStringLiteral("lang"), QStringLiteral("en_us"));
  lang_res();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const QString t = lang_res()->get(QStringLiteral("trash"));
      if (t != QStringLiteral("Trash") && t != QStringLiteral("废纸篓")) ++bad;
    }
  });
  for (int i = 0; i < 100; ++i) option()->set_language(i % 2 ? QStringLiteral("en_us") : QStringLiteral("zh_cn"));
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(LangRes, ApplyOnFormRelabelsButtonsLabelsAndCheckBoxes) {
  db()->save_info(QStringLiteral("lang"), QStringLiteral("en_us"));
  QWidget form;
  form.setObjectName(QStringLiteral("TUpdateForm"));
  auto* hint = new QLabel(QStringLiteral("designed"), &form);
  hint->setObjectName(QStringLiteral("lbl_updatehint"));
  auto* ok = new QPushButton(QStringLiteral("designed"), &form);
  ok->setObjectName(QStringLiteral("btn_ok"));
  auto* inner = new QWidget(&form);
  auto* check = new QCheckBox(QStringLiteral("designed"), inner);  // owned by the form through a panel
  check->setObjectName(QStringLiteral("cb_checkupdate"));
  auto* unknown = new QLabel(QStringLiteral("designed"), &form);
  unknown->setObjectName(QStringLiteral("lbl_other"));
  inner->setObjectName(QStringLiteral("txt_name"));  // a key exists, but a panel is no caption holder

  lang_res()->apply_on_form(&form);
  EXPECT_EQ(hint->text(), QStringLiteral("A new version of Vello is available. Would you like to upgrade now?"));
  EXPECT_EQ(ok->text(), QStringLiteral("&Update Now..."));
  EXPECT_EQ(check->text(), QStringLiteral("Automatically check for updates"));
  EXPECT_EQ(unknown->text(), QStringLiteral("designed"));
}

TEST(LangRes, FormatTextFillsPlaceholdersAsPlainText) {
  const QString pattern = lang_res()->eng().value(QStringLiteral("link_copy_text"));
  EXPECT_EQ(format_text(pattern, {QStringLiteral("https://x/%s"), QStringLiteral("%d%%")}),
            QStringLiteral("URL: https://x/%s, Password: %d%%."));
  EXPECT_EQ(format_text(QStringLiteral("The URL will be expired in %d days."), {QStringLiteral("7")}),
            QStringLiteral("The URL will be expired in 7 days."));
  EXPECT_EQ(format_text(QStringLiteral("100%% of %s"), {}), QStringLiteral("100% of %s"));
}

}  // namespace
