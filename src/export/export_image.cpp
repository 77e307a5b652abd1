/*
 * Styles the sheet's HTML page for rendering as a picture and stores the finished JPEG.
 * begin_export looks up the fonts first, because the page head, the quote marks and the small
 * footer use the family name it finds. get_header_html then writes the style sheet with pictures
 * and fonts embedded as base64, and the openers for headings, quotes, code and list items add
 * marks that its rules position. The option show_avatar_when_export picks the layout, and head and
 * foot each read it, so it has to stay the same for the whole page. save_snapshot takes the
 * rendered bytes and records the name they were stored under.
 */
#include "export/export_image.h"

#include <QSaveFile>

#include "export/export_assets.h"
#include "foundation/options.h"
#include "foundation/utils.h"
#include "store/user_mgr.h"

namespace {

// The families of the page's text, after the preferences' font and the second family.
QString family_list(const QString& font, const QString& sysfont) {
  // The names are in double quotes, so the result fits a rule in the style element but not a
  // double-quoted style attribute, which the first name would end. The inline styles below use
  // single quotes for that reason.
  return QStringLiteral("\"") + font + QStringLiteral("\", \"") + sysfont +
         QStringLiteral("\", \"Helvetica Neue\", \"Helvetica\"");
}

}  // namespace

QString TznExportImage::background_base64() const {
  return TznExportAssets::picture_base64(QStringLiteral("JPG_TEMPLATE_BG"));
}
QString TznExportImage::cover_base64() const {
  return TznExportAssets::picture_base64(QStringLiteral("JPG_TEMPLATE_COVER"));
}
QString TznExportImage::cover_bottom_base64() const {
  return TznExportAssets::picture_base64(QStringLiteral("JPG_TEMPLATE_COVER_BOTTOM"));
}
QString TznExportImage::poweredby_base64() const {
  return TznExportAssets::picture_base64(QStringLiteral("POWEREDBY"));
}
QString TznExportImage::avatar_base64() const { return TznExportAssets::avatar_base64(); }

// The second family has to be chosen before its font data can be looked up by name. Font data that
// comes back empty is no error here: get_header_html then writes no embedding rule for that
// family, and the page relies on its font lists.
void TznExportImage::begin_export() {
  TznExportHTMLPrinting::begin_export();
  m_sysfont_name = TznExportAssets::second_family(fallback_family());
  m_sysfont_base64 = TznExportAssets::embedded_font_base64(m_sysfont_name);
  m_font_base64 = TznExportAssets::embedded_font_base64(option()->font_name());
  m_source_code_pro_base64 = TznExportAssets::embedded_font_base64(QStringLiteral("Source Code Pro"));
}

// Fills the strip of the top and the bottom cover: avatar and user name on the left, the
// powered-by picture and footer text on the right. The last closing div belongs to the con element
// that the caller opens just before, so the two have to be changed together.
QString TznExportImage::cover_content() const {
  // The name and the footer come from the service: they are text, never markup.
  return QStringLiteral("<div class=\"left\"><img src=\"data:image/jpg;base64,") + avatar_base64() +
         QStringLiteral("\"><span class=\"ellipsis\">") + escape_html(user_mgr()->name()) +
         QStringLiteral("</span></div><div class=\"right\"><img src=\"data:image/png;base64,") + poweredby_base64() +
         QStringLiteral("\"><span class=\"ellipsis\">") + escape_html(get_footer_text()) +
         QStringLiteral("</span></div></div>");
}

QString TznExportImage::get_header_html() {
  const QString font = option()->font_name();
  const QString families = family_list(font, m_sysfont_name);
  // A value other than the three layouts tested below gives a page without cover or footer, only
  // the main part.
  const int position = option()->show_avatar_when_export();
  QString h;
  h += QStringLiteral("<html><head><meta charset=\"utf-8\" /><style>");
  h += QStringLiteral(
           "body {font-weight:300; line-height: 1.8; color: rgb(87, 87, 88); font-size: 31px; font-family: ") +
       families +
       QStringLiteral("; margin: 0px; overflow-wrap: break-word; background-attachment: fixed; "
                      "background-image: url(\"data:image/png;base64,") +
       background_base64() + QStringLiteral("\");}");
  // The wide padding of 115px goes to the edge without a cover or footer: the top for the two
  // footer layouts, the bottom for a top cover or a plain page.
  if (position == kCoverBottom) h += QStringLiteral("main {padding: 115px 75px 75px 75px;}");
  else if (position == kSmallFooter) h += QStringLiteral("main {padding: 115px 75px 60px 75px;}");
  else h += QStringLiteral("main {padding: 75px 75px 115px 75px;}");
  // All six heading levels look the same, at 31px, so only the mark from get_heading_open tells
  // them apart. The relative position makes that mark's left offset count from the heading.
  const QString heading_rest =
      QStringLiteral(" {position:relative; font-weight:500; color: rgb(42, 140, 243); font-family: ") + families +
      QStringLiteral("; font-size: 31px !important; padding-left: 0px; margin-block-start: 40px;margin-block-end: 40px;}");
  h += QStringLiteral("h1, h2, h3") + heading_rest;
  h += QStringLiteral("h4, h5, h6") + heading_rest;
  // Quotes and code blocks are positioned relative so that their marks and coloured bands are
  // placed from them. The band reaches 50px out on both sides and lies behind the text through its
  // z-index of -1. Main has 75px of side padding, so 25px of page stay free beside a band, and a
  // mark at -38px or -42px still falls on it. The 62px list padding is also the step used in
  // get_list_item_open.
  h += QStringLiteral(
      "a {color: rgb(42, 140, 243);text-decoration: none;}"
      "hr {width: 100%; border: none; border-bottom: 1px solid rgb(204, 204, 204);}"
      "ol {padding-left: 62px;} ul {padding-left: 62px;list-style-type: disc;}"
      "li {position: relative;}"
      "ol li::marker {color: rgb(42, 140, 243);}"
      "p {margin-block-start: 0px; margin-block-end: 0px;}"
      "b {color: rgb(189, 56, 125);}"
      "i {color: rgb(220, 156, 10);}"
      "blockquote {background-color: rgb(223, 240, 249); position:relative; padding-left: 0px; "
      "margin-block-start: 40px;margin-block-end: 40px;margin-left:0px; margin-right:0;}"
      "blockquote::after {position: absolute; content: ''; top: 0px; left: -50px; bottom: 0; right: -50px; "
      "z-index: -1; border-radius: 12px; background-color: rgb(223, 240, 249);}"
      "pre code {white-space: pre-wrap;display: block;background-color: rgb(225, 242, 236);color:rgb(17, 140, 124);"
      "font-family:'Source Code Pro', 'Menlo'; position:relative; "
      "padding-left: 0px; margin-block-start: 40px;margin-block-end: 40px;margin-left:0; margin-right:0}"
      "pre code::after {position: absolute; content: ''; top: 0px; left: -50px; bottom: 0; right: -50px; "
      "z-index: -1; border-radius: 12px; background-color: rgb(225, 242, 236);}"
      "code {background-color: rgb(225, 242, 236);color:rgb(17, 140, 124);font-family:'Source Code Pro', 'Menlo';}"
      ".borderStyle {position: absolute; top: 0; bottom: 0; width: 1px; left: -93px; background: #cccccc;}"
      ".marked {background-color:yellow;}"
      "s {color:rgb(196, 194, 194)}"
      ".header {position: relative;}"
      ".bj_img {padding-left:20px; width: 760px; height: 190px;}"
      ".footer .con {top: 0;}"
      ".header .con {position: absolute; bottom: 7px; left: 0; width: 100%; display: flex; padding: 0 72px; "
      "box-sizing: border-box; padding-bottom: 26px; line-height: 1.3; font-weight: normal;}"
      ".header .con .left {width: 50%; display: flex; align-items: center;}"
      ".header .con .left span {padding-left: 13px; color: #000000;display: -webkit-box;}"
      ".header .con .left img {width: 75px; height: 75px; border-radius: 50%;}"
      ".header .con .right {width: 45%; display: flex; align-items: center; justify-content: flex-end; "
      "margin-left:auto;}"
      ".header .con .right img {width: 34px; height: 34px; border-radius: 50%;}"
      ".header .con .right span {white-space:nowrap;padding-left: 10px; color: #aaa394; font-size: 22px; "
      "line-height: 1.5;}"
      ".ellipsis {overflow: hidden; text-overflow: ellipsis; -webkit-line-clamp: 2; -webkit-box-orient: vertical; }"
      "::-webkit-scrollbar {display: none;}");
  // Embedded fonts in the order font, second family, Source Code Pro; one family once.
  QStringList embedded;
  // A family is noted only once its data has been written. If the preferences' font is itself
  // Source Code Pro, the first call embeds it and the third finds it in the list and adds nothing,
  // which keeps the large base64 text from appearing twice.
  auto embed = [&](const QString& family, const QString& base64) {
    if (base64.isEmpty() || embedded.contains(family)) return;
    embedded.append(family);
    h += TznExportAssets::font_face_rule(family, base64);
  };
  embed(font, m_font_base64);
  embed(m_sysfont_name, m_sysfont_base64);
  embed(QStringLiteral("Source Code Pro"), m_source_code_pro_base64);
  // Written for this layout alone, because the bottom cover's element also has the class footer
  // and would otherwise pick up the flex layout and the padding.
  if (position == kSmallFooter)
    h += QStringLiteral(".footer {display: flex; align-items: center; justify-content: center; padding: 60px 75px 0px;}");
  h += QStringLiteral("</style></head><body>");
  if (position == kCoverTop)
    h += QStringLiteral("<header class=\"header\"><img class=\"bj_img\" src=\"data:image/png;base64,") +
         cover_base64() + QStringLiteral("\"><div class=\"con\">") + cover_content() + QStringLiteral("</header>");
  // The main element stays open here. The sheet's lines go into it, and get_footer_html begins by
  // closing it.
  h += QStringLiteral("<main>");
  return h;
}

// Repeats the layout choice of get_header_html, which has already written the matching padding and
// footer rules. A top cover needs nothing here beyond the closing tags, as it was written in the
// head.
QString TznExportImage::get_footer_html() {
  const int position = option()->show_avatar_when_export();
  QString f = QStringLiteral("</main>");
  if (position == kCoverBottom)
    f += QStringLiteral("<footer class=\"header footer\"><img class=\"bj_img\" src=\"data:image/png;base64,") +
         cover_bottom_base64() + QStringLiteral("\"><div class=\"con\">") + cover_content() +
         QStringLiteral("</div></div></footer>");
  else if (position == kSmallFooter)
    f += QStringLiteral("<div class=\"footer\"><img src=\"data:image/png;base64,") + poweredby_base64() +
         QStringLiteral("\" style=\"width: 42px;\" /><span style=\"font-family:'") + m_sysfont_name +
         QStringLiteral("','Helvetica Neue';font-weight:300;font-size: 25px;color: rgb(153, 153, 153);"
                        "padding-left:10px; white-space:nowrap;overflow:hidden;text-overflow:ellipsis;\">") +
         escape_html(get_footer_text()) + QStringLiteral("</span></div></div>");
  f += QStringLiteral("</body></html>");
  return f;
}

// Both places marked %1 are filled by the single arg call: level 2 gives an h2 element whose mark
// reads H2. The mark is 38px wide and starts at -38px, so it ends exactly where the heading text
// begins.
QString TznExportImage::get_heading_open(int level) {
  return QStringLiteral("<h%1><span style=\"position: absolute; left:-38px; padding-top:8px; width:38px; "
                        "display:inline-block; font-weight:500; font-family: 'Helvetica Neue', 'Helvetica'; "
                        "font-size: 22px; color: rgb(198, 201, 206); border-radius: 5px;\">H%1</span>")
      .arg(level);
}

// Only the first line of a quote gets the large quotation mark; a line that follows another quote
// line is a plain paragraph in the same blockquote. The mark is placed from the blockquote, not
// from its paragraph, since the blockquote is the positioned element.
QString TznExportImage::get_quote_open(const QString& prev_kind) {
  if (prev_kind == QLatin1String("quote")) return QStringLiteral("<p>");
  return QStringLiteral("<p><span style=\"position: absolute; left:-38px; top:-20px; width:38px; "
                        "display:inline-block; font-weight:500; font-family: 'Source Code Pro', '") +
         m_sysfont_name +
         QStringLiteral("', 'Monaco', 'Consolas'; font-size: 50px; color: rgb(198, 201, 206); "
                        "border-radius: 5px;\">“</span>");
}

// An empty paragraph would have no height, as the style sheet sets paragraph margins to 0, and a
// blank line inside the quote would vanish from the picture. The non-breaking space keeps it one
// line high.
QString TznExportImage::get_quote_close(bool text_empty) {
  return text_empty ? QStringLiteral("&nbsp;</p>") : QStringLiteral("</p>");
}

// As with quotes, only the block's first line carries the mark. The nowrap is needed because the
// mark would otherwise inherit pre-wrap from the code block and could break across lines in its
// narrow box.
QString TznExportImage::get_code_open(const QString& prev_kind) {
  if (prev_kind == QLatin1String("codeblock")) return QStringLiteral("<p>");
  return QStringLiteral("<p><span style=\"white-space: nowrap;position: absolute; left:-42px; top:12px; width:38px; "
                        "display:inline-block; font-weight:500; font-family: 'Source Code Pro', 'Menlo'; "
                        "font-size: 22px; color: rgb(198, 201, 206); border-radius: 5px;\">&lt;/&gt;</span>");
}

// Keeps blank lines of code visible, in the same way as get_quote_close.
QString TznExportImage::get_code_close(bool text_empty) {
  return text_empty ? QStringLiteral("&nbsp;</p>") : QStringLiteral("</p>");
}

QString TznExportImage::get_list_item_open(int depth) {
  // One vertical guide line for every list that encloses the item's own.
  QString html = QStringLiteral("<li>");
  // The inline left value overrides the one in the borderStyle rule. With a depth of 2 the lines
  // stand at 2 * -62 - 23 = -147px and -62 - 23 = -85px, one list padding apart. A change to the
  // 62px padding in get_header_html has to be made here as well. An outermost list has depth 0 and
  // gets no line.
  for (int i = 0; i < depth; ++i)
    html += QStringLiteral("<span style=\"left: %1px\" class=\"borderStyle\">&nbsp;</span>").arg((depth - i) * -62 - 23);
  return html;
}

void TznExportImage::save_snapshot(const QByteArray& jpeg, const QString& file_name) {
  // The user's earlier file at the target is replaced; a file that appeared at that name while
  // the page rendered is someone else's and gets a free name beside it.
  const QString path =
      target_existed() ? file_name : unique_file_name(file_name, QStringLiteral("("), QStringLiteral(")"));
  // Written beside the target and put in its place when whole: a picture that cannot be
  // written leaves the old file as it was.
  QSaveFile f(path);
  // The tests run in order and stop at the first failure. A write that fails or comes up short
  // returns something other than the full size. Throwing before commit has succeeded leaves the
  // target untouched, since QSaveFile drops its temporary file when it is destroyed uncommitted.
  if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size() || !f.flush() || !f.commit())
    throw TznExportError(QStringLiteral("The picture \"%1\" could not be written: %2").arg(path, f.errorString()));
  // Reached only after a successful commit, so the name recorded belongs to a complete picture. It
  // can differ from file_name when a free name was taken.
  m_export_filename = path;
}
