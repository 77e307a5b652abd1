/*
 * Checks the embedded pictures by name and the arrays that images() holds ready. A picture family
 * has a plain name and may add a "_2X" form of twice the size, a "_W" form for dark backgrounds,
 * and "_W_2X" for both. The arrays of a set run in parallel, so one index picks the same picture
 * in each form. The tests cover the choice of form by screen density, the mapping from folder icon
 * name to index, and the presence and size of the pictures.
 */
#include <gtest/gtest.h>

#include "foundation/images.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// Pads only below ten, to match the picture names: 7 gives "07" while 179 stays as it is.
QString two_digits(int n) { return n < 10 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

TEST(Images, DoubleSizeFromOneHundredSixtyEightPpi) {
  EXPECT_EQ(TznImages::image_name_for_ppi(QStringLiteral("search"), 144), QStringLiteral("search"));
  EXPECT_EQ(TznImages::image_name_for_ppi(QStringLiteral("search"), 167), QStringLiteral("search"));
  EXPECT_EQ(TznImages::image_name_for_ppi(QStringLiteral("search"), 168), QStringLiteral("search_2X"));

  plat::set_ppi_override(144);
  const QImage plain = TznImages::load_image(QStringLiteral("search"), nullptr);
  plat::set_ppi_override(168);
  const QImage doubled = TznImages::load_image(QStringLiteral("search"), nullptr);
  // The override outlives this test, so it is set back before the assertions, which would leave
  // the function early on failure.
  plat::set_ppi_override(96);
  ASSERT_FALSE(plain.isNull());
  ASSERT_FALSE(doubled.isNull());
  EXPECT_EQ(doubled.size(), plain.size() * 2);
  // The upper-case name finds the same picture, so loading ignores case, unlike the folder icon
  // lookup below.
  EXPECT_EQ(doubled, TznImages::load_image_original(QStringLiteral("SEARCH_2X")));
}

TEST(Images, MissingPictureIsEmpty) {
  // An unknown or empty name yields a null image or empty bytes, so callers can test the result
  // instead of catching an error.
  EXPECT_TRUE(TznImages::load_image_original(QStringLiteral("no_such_picture")).isNull());
  EXPECT_TRUE(TznImages::load_image_original(QString()).isNull());
  EXPECT_TRUE(TznImages::load_image_original_as_stream(QStringLiteral("no_such_picture")).isEmpty());
  // The badge is embedded in exports as raw PNG bytes.
  EXPECT_TRUE(TznImages::load_image_original_as_stream(QStringLiteral("poweredby")).startsWith("\x89PNG\r\n\x1a\n"));
}

TEST(Images, FolderIconIndices) {
  TznImages* im = images();
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("new_sheet")), 0);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_inbox")), 5);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_01")), 6);
  // Six named pictures take indices 0 to 5, so icon n sits at n + 5 up to 65.
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_65")), 70);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_66")), -1);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_80")), -1);
  // Numbers 66 to 80 do not exist and take no index, so from here icon n sits at n - 10: 81 gives
  // 71 and 179 gives 169.
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_81")), 71);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_179")), 169);
  // Variant names have no index of their own; the plain name's index serves the other arrays too.
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_01_w")), -1);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("group_icon_01_2x")), -1);
  EXPECT_EQ(im->get_group_image_idx(QStringLiteral("GROUP_ICON_01")), -1);  // names are lower case
  // 6 named pictures, 65 icons up to the gap and 99 after it.
  EXPECT_EQ(im->group_images().size(), 170);
  for (const auto* arr : {&im->group_images_2x(), &im->group_images_w(), &im->group_images_w_2x()})
    EXPECT_EQ(arr->size(), 170);
}

TEST(Images, PreloadedSetsAreCompleteAndInStep) {
  TznImages* im = images();
  struct Set {
    const TznImageArray& plain;
    const TznImageArray& x2;
    int count;
    int side;  // pixels of the plain pictures, 0 when not checked
  };
  const Set sets[] = {
      {im->anilogo(), im->anilogo_2x(), 58, 120},
      {im->group_images(), im->group_images_2x(), 170, 0},
      {im->group_images_w(), im->group_images_w_2x(), 170, 0},
      {im->group_flags(), im->group_flags_2x(), 2, 9},
      {im->group_flags_w(), im->group_flags_w_2x(), 2, 9},
      {im->clouddownload(), im->clouddownload_2x(), 2, 20},
      {im->clouddownload_tiny(), im->clouddownload_tiny_2x(), 2, 0},
      {im->comments(), im->comments_2x(), 2, 17},
      {im->bullets(), im->bullets_2x(), 10, 17},
      {im->mindmapbtn(), im->mindmapbtn_2x(), 4, 17},
      {im->mindmapstyles_sel(), im->mindmapstyles_sel_2x(), 2, 0},
      {im->mindmap_zooms(), im->mindmap_zooms_2x(), 4, 0},
      {im->mindmap_save(), im->mindmap_save_2x(), 2, 0},
      {im->search(), im->search_2x(), 2, 0},
  };
  for (const Set& s : sets) {
    // These two stop the test on a wrong size, before the loop below could index past the end of
    // an array.
    ASSERT_EQ(s.plain.size(), s.count);
    ASSERT_EQ(s.x2.size(), s.count);
    for (int i = 0; i < s.count; ++i) {
      ASSERT_FALSE(s.plain[i].isNull()) << i;
      // Comparing sizes at the same index also catches a pair that is out of step, where the
      // pictures differ in size.
      EXPECT_EQ(s.x2[i].size(), s.plain[i].size() * 2) << i;
      if (s.side) {
        EXPECT_EQ(s.plain[i].width(), s.side) << i;
      }
    }
  }
  // The "_w" half of a set is the dark-background form, not a copy of the light one.
  EXPECT_EQ(im->bullets()[5], TznImages::load_image_original(QStringLiteral("bullet_w")));
  // The ten bullets are five light ones followed by their five dark forms, so 0 and 5 are the same
  // bullet.
  EXPECT_NE(im->bullets()[0], im->bullets()[5]);
  // Four pictures split into two light and two dark, which makes index 3 the second dark one.
  EXPECT_EQ(im->mindmapbtn()[3], TznImages::load_image_original(QStringLiteral("mindmap_button_mouseon_w")));
}

// Every picture the program names, in all its variants.
TEST(Images, EveryNamedPictureLoadsInAllItsVariants) {
  // Bit flags for the extra forms a family has; both together also imply the combined "_W_2X"
  // picture.
  enum { X2 = 1, W = 2 };
  QList<QPair<QString, int>> families;
  for (int n = 1; n <= 58; ++n) families.append({QStringLiteral("ANILOGO") + two_digits(n), X2});
  for (const char* n : {"NEW_SHEET", "GROUP_SEARCH", "GROUP_ALL", "GROUP_IOCN_INTRODUCE", "GROUP_TRASH", "GROUP_INBOX"})
    families.append({QString::fromLatin1(n), X2 | W});
  // Skips the same gap, 66 to 80, as the folder icon indices, leaving 164 icons.
  for (int n = 1; n <= 179; ++n)
    if (n <= 65 || n >= 81) families.append({QStringLiteral("GROUP_ICON_") + two_digits(n), X2 | W});
  for (const char* n : {"GROUP_COL", "GROUP_EXP", "CLOUDDOWNLOAD", "CLOUDDOWNLOAD_TINY", "COMMENTS", "BULLET", "BULLET_ON",
                        "BULLET_FOLDED", "BULLET_FOLDED_ON", "BULLET_FOLDABLE_ON", "CHECKED", "SEARCH", "MINDMAP_BUTTON",
                        "MINDMAP_BUTTON_MOUSEON", "MINDMAP_STYLES", "ZOOM_IN", "ZOOM_OUT", "SAVE_MINDMAP", "SHARE_PUBLIC",
                        "SHARE_PRIVATE", "ABOUT_LOGO", "SETTINGS_GENERAL", "SETTINGS_ADV", "SETTINGS_ACCOUNT"})
    families.append({QString::fromLatin1(n), X2 | W});
  for (int s = 1; s <= 5; ++s) {
    families.append({QStringLiteral("MINDMAP_STYLE%1").arg(s), X2 | W});
    families.append({QStringLiteral("MINDMAP_STYLE%1N").arg(s), X2 | W});
  }
  for (const char* n : {"ABOUT_LOGO_30P", "APPLE_LOGO", "WECHAT_LOGO", "DEFAULT_AVATAR", "QRCODE", "MSG_WARNING", "MSG_ERROR", "MSG_INFO"})
    families.append({QString::fromLatin1(n), X2});
  for (const char* n : {"BLACK_MASK", "BLACK_MASK_WIN11", "WHITE_MASK", "WHITE_MASK_WIN11", "JPG_TEMPLATE_BG", "JPG_TEMPLATE_COVER",
                        "JPG_TEMPLATE_COVER_BOTTOM", "POWEREDBY"})
    families.append({QString::fromLatin1(n), 0});

  int loaded = 0;
  for (const auto& [name, variants] : families) {
    // The plain name is looked up in lower case and the variants in upper case, so both spellings
    // must resolve.
    const QImage plain = TznImages::load_image_original(name.toLower());
    ASSERT_FALSE(plain.isNull()) << qPrintable(name);
    ++loaded;
    QStringList more;
    if (variants & X2) more << name + QStringLiteral("_2X");
    if (variants & W) more << name + QStringLiteral("_W");
    if ((variants & X2) && (variants & W)) more << name + QStringLiteral("_W_2X");
    for (const QString& v : more) {
      const QImage img = TznImages::load_image_original(v);
      ASSERT_FALSE(img.isNull()) << qPrintable(v);
      // "_W_2X" also ends in "_2X" and so must be double size, while "_W" alone keeps the plain
      // size.
      const int factor = v.endsWith(QLatin1String("_2X")) ? 2 : 1;
      EXPECT_EQ(img.size(), plain.size() * factor) << qPrintable(v);
      ++loaded;
    }
  }
  // Families with both flags count four pictures, those with X2 two, the rest one: 58 * 2 + (6 +
  // 164 + 24 + 10) * 4 + 8 * 2 + 8 = 956. Adding a picture to a list above changes this total.
  EXPECT_EQ(loaded, 956);
}

}  // namespace
