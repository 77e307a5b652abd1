// The style set of the rich-text control: numbered text styles and paragraph styles. Items and
// paragraphs refer to styles by number; derived styles are appended at run time and found
// again by value.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <vector>

namespace plat {

// One text style. Sizes are points; a colour that is not valid means "none" (no text drawn,
// or no background).
struct TznRVTextStyle {
  QString font_name = QStringLiteral("Sans Serif");
  double size = 10;
  QColor color = Qt::black;
  QColor back_color;  // invalid: no background
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  bool hidden = false;  // takes no space and is never drawn

  bool operator==(const TznRVTextStyle&) const = default;
};

// One paragraph style. Lengths are pixels at 96 PPI (the control scales them by its PPI).
// The background is drawn over the paragraph extended by the border offsets: a positive top
// offset reaches above the paragraph, a positive bottom offset below it.
struct TznRVParaStyle {
  int first_indent = 0;  // relative to left_indent; negative for a hanging first line
  int left_indent = 0;
  int right_indent = 0;
  QColor background;  // invalid: none
  int line_spacing = 100;  // percent of the natural line height
  int border_top_offset = 0;
  int border_bottom_offset = 0;

  bool operator==(const TznRVParaStyle&) const = default;
};

class TznRVStyle {
 public:
  std::vector<TznRVTextStyle> text_styles;
  std::vector<TznRVParaStyle> para_styles;

  int add_text_style(const TznRVTextStyle& s = {});
  int add_para_style(const TznRVParaStyle& s = {});
  // The number of the first paragraph style equal to s, or -1.
  int find_para_style(const TznRVParaStyle& s) const;
  // The number of an equal paragraph style, added when there is none.
  int find_or_add_para_style(const TznRVParaStyle& s);

  // Out-of-range numbers fall back to style 0 (or a default style when the set is empty).
  const TznRVTextStyle& text_style(int no) const;
  const TznRVParaStyle& para_style(int no) const;

  // The font of a text style at ppi pixels per inch (its size in whole pixels).
  QFont font_of(int text_style_no, int ppi) const;
  static QFont make_font(const TznRVTextStyle& s, int ppi);
};

}  // namespace plat
