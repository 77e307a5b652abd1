#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/test_support.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Utils, ScaleRoundsHalvesToEven) {
  struct Case { int ppi; double value; int expected; };
  const Case cases[] = {
      {144, 15, 22},  // 22.5 -> 22
      {120, 10, 12},  // 12.5 -> 12
      {144, 17, 26},  // 25.5 -> 26
      {96, 7, 7},
      {192, 3, 6},
  };
  for (const Case& c : cases) {
    plat::set_ppi_override(c.ppi);
    EXPECT_EQ(scale(c.value), c.expected) << c.ppi << " " << c.value;
  }
  plat::set_ppi_override(96);
}

TEST(Utils, IncludeTrailingBackslash) {
  EXPECT_EQ(include_trailing_backslash(QString()), QString());
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/")), QStringLiteral("/"));
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/tmp")), QStringLiteral("/tmp/"));
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/tmp/")), QStringLiteral("/tmp/"));
}

TEST(Utils, UniqueFileName) {
  const QString dir = include_trailing_backslash(testsupport::test_root());
  const QString a = dir + QStringLiteral("a.md");
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), a);
  touch(a);
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), dir + QStringLiteral("a(1).md"));
  touch(dir + QStringLiteral("a(1).md"));
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), dir + QStringLiteral("a(2).md"));
  EXPECT_EQ(unique_file_name(a), dir + QStringLiteral("a1.md"));
}

TEST(Utils, SanitizeFileName) {
  EXPECT_EQ(sanitize_file_name(QStringLiteral("a:b*c?d\"e<f>g|h\\i/j")), QStringLiteral("abcdefghij"));
  const QString hundred(100, QLatin1Char('x'));
  EXPECT_EQ(sanitize_file_name(hundred), hundred.left(80));
  // An emoji (two UTF-16 units) straddling the limit is dropped whole, not halved.
  const QString straddling = QString(79, QLatin1Char('x')) + QStringLiteral("\U0001F600") + QStringLiteral("yy");
  EXPECT_EQ(sanitize_file_name(straddling), QString(79, QLatin1Char('x')));
  const QString fitting = QString(78, QLatin1Char('x')) + QStringLiteral("\U0001F600") + QStringLiteral("yy");
  EXPECT_EQ(sanitize_file_name(fitting), fitting.left(80));
}

TEST(Utils, MutexExistsTwiceInOneProcess) {
  EXPECT_EQ(mutex_exists(QStringLiteral("vello-test")), 0);
  EXPECT_EQ(mutex_exists(QStringLiteral("vello-test")), 1);
}

TEST(Utils, UserDataDirUnderXdgDataHome) {
  EXPECT_EQ(get_user_data_dir(), testsupport::test_root() + QStringLiteral("/data/Vello/"));
  EXPECT_TRUE(ensure_dir(get_user_data_dir()));
  EXPECT_TRUE(QDir(get_user_data_dir()).exists());
}

TEST(Utils, BuildNumberIsNotEmpty) {
  EXPECT_FALSE(get_build_number().isEmpty());
  EXPECT_FALSE(get_product_version().isEmpty());
}

}  // namespace
