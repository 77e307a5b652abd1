// Faults of the cards (the summaries a list reads instead of the texts) found by probing them
// against the summaries made from the stored texts; disabled until mended so the suite stays green.
#include <gtest/gtest.h>

#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/sheet.h"
#include "store/support/store_fixture.h"

namespace cardbreak {

using storetest::StoreTest;

QString text_in_store(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
  return r.isEmpty() ? QString() : r[0].value(0);
}

// The summary paragraphs with every unit outside printable ASCII spelled out, so that a lone
// surrogate and a "?" read differently in a failure.
std::string spelled(const QList<TznSheetSummaryPara>& paras) {
  std::string out;
  for (const TznSheetSummaryPara& p : paras) {
    out += p.bold ? "[b]" : "[p]";
    for (const QChar c : p.text)
      out += c.unicode() >= 32 && c.unicode() < 127 ? std::string(1, char(c.unicode()))
                                                    : "<" + QString::number(c.unicode(), 16).toStdString() + ">";
    out += "|";
  }
  return out;
}

// Every listed sheet (a folder's list and a search) shows the summary of its stored text.
void expect_listed_cards_are_summaries_of_texts(const QString& folder, const QString& keyword) {
  for (int kind = 0; kind < 2; ++kind) {
    QList<TznSheet*> list;
    if (kind == 0) db()->load_sheets_of_group(folder, 0, list);
    else db()->load_all_sheets(true, list, keyword);
    EXPECT_FALSE(list.isEmpty()) << (kind ? "search" : "folder");
    for (TznSheet* s : list)
      EXPECT_EQ(spelled(s->summary()), spelled(card_summary::build(text_in_store(s->guid()))))
          << (kind ? "search " : "folder ") << s->guid().toStdString();
    qDeleteAll(list);
  }
}

// Shows: a text whose 300th unit is the first half of a surrogate pair (an emoji) gets a card
// whose last paragraph ends in "?" (the half pair does not survive UTF-8), unlike the sheet's own
// summary of that text. Sound: a listed card equals the summary made from the text.
TEST_F(StoreTest, DISABLED_ACardCutInsideASurrogatePairIsTheSummaryOfItsText) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  const QString pair = QStringLiteral("\U0001F60B");
  const QString cut = QString(299, QLatin1Char('a')) + pair + QStringLiteral(" tail");
  db()->new_sheet_with_group(GROUP_INBOX, false, 0, QString(), cut);
  db()->new_sheet_with_group(GROUP_INBOX, false, 0, QString(),
                             QStringLiteral("# 读书\n") + QString(294, QLatin1Char('b')) + pair + pair);
  expect_listed_cards_are_summaries_of_texts(GROUP_INBOX, QStringLiteral("tail"));
}

// Shows: a text changed by a program that does not keep the cards (an older version of this one
// opening the same library, as the upgrade expects) keeps the card of its former text in every
// list and search. Sound: a card no longer of its sheet's text is not shown; the list shows the
// summary of the text as it is.
TEST_F(StoreTest, DISABLED_ATextChangedByAnotherProgramIsNotListedWithItsFormerCard) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  const QString guid = db()->new_sheet_with_group(GROUP_INBOX, false, 0, QString(), QStringLiteral("# old title\nold body"));
  {
    TSQLite3Database other;  // the other program's own connection to the library
    other.open(db_file_path(), SQLITE_OPEN_READWRITE);
    other.key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
    TznResults rows;
    run_query(&other, QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"),
              {QStringLiteral("# new title\nnew body"), guid}, rows);
    other.close();
  }
  ASSERT_EQ(text_in_store(guid), QStringLiteral("# new title\nnew body"));
  expect_listed_cards_are_summaries_of_texts(GROUP_INBOX, QStringLiteral("new body"));
}

}  // namespace cardbreak
