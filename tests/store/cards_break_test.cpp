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
TEST_F(StoreTest, ACardCutInsideASurrogatePairIsTheSummaryOfItsText) {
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
TEST_F(StoreTest, ATextChangedByAnotherProgramIsNotListedWithItsFormerCard) {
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

// The library's own trigger runs in any program: one without this program's functions still
// inserts, changes and deletes rows. A row it changed gets its card back at the next save here,
// and a save here leaves a current card, also when the card did not change.
TEST_F(StoreTest, AnotherProgramStillWritesAndASaveHereMakesTheCardAgain) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  const QString kept = db()->new_sheet_with_group(GROUP_INBOX, false, 0, QString(), QStringLiteral("# kept\nbody"));
  const QString gone = db()->new_sheet_with_group(GROUP_INBOX, false, 0, QString(), QStringLiteral("to delete"));
  {
    TSQLite3Database other;
    other.open(db_file_path(), SQLITE_OPEN_READWRITE);
    other.key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
    TznResults rows;
    EXPECT_NO_THROW(run_query(&other, QStringLiteral("UPDATE sheets SET content = ?, update_time = 5 WHERE guid = ?"),
                              {QStringLiteral("# other\ntext"), kept}, rows));
    EXPECT_NO_THROW(run_query(&other,
                              QStringLiteral("INSERT INTO sheets (guid, folder, content, need_sync, rank, "
                                             "create_time, update_time) VALUES ('ins', ?, 'inserted there', 1, 9, 1, 1)"),
                              {QString(GROUP_INBOX)}, rows));
    EXPECT_NO_THROW(run_query(&other, QStringLiteral("DELETE FROM sheets WHERE guid = ?"), {gone}, rows));
    other.close();
  }
  expect_listed_cards_are_summaries_of_texts(GROUP_INBOX, QStringLiteral("t"));
  const auto stored_card = [](const QString& guid) {
    return db()->query(QStringLiteral("SELECT summary FROM sheets WHERE guid = ?"), {guid})[0].value(0);
  };
  const QString long_text = QStringLiteral("# other\n") + QString(400, QLatin1Char('x'));
  for (const QString& text : QStringList{long_text, long_text + QStringLiteral("beyond the card")}) {
    db()->update_sheet_content(kept, text, QDateTime::fromSecsSinceEpoch(9000), 0, 0);
    EXPECT_EQ(stored_card(kept), card_summary::encode(text));
  }
}

}  // namespace cardbreak
