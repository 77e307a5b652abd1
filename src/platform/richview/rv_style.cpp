/*
 * Text and paragraph styles live in two vectors, and a style's number is its position, so removing
 * or reordering entries would change what existing numbers mean. Fonts are built afresh on each
 * call from a style and a resolution.
 */
#include "platform/richview/rv_style.h"

#include <cmath>

namespace plat {

int TznRVStyle::add_text_style(const TznRVTextStyle& s) {
  text_styles.push_back(s);
  return int(text_styles.size()) - 1;
}

int TznRVStyle::add_para_style(const TznRVParaStyle& s) {
  para_styles.push_back(s);
  return int(para_styles.size()) - 1;
}

int TznRVStyle::find_para_style(const TznRVParaStyle& s) const {
  // The lowest number wins when equal styles were added twice.
  for (size_t i = 0; i < para_styles.size(); ++i)
    if (para_styles[i] == s) return int(i);
  return -1;
}

int TznRVStyle::find_or_add_para_style(const TznRVParaStyle& s) {
  const int found = find_para_style(s);
  return found >= 0 ? found : add_para_style(s);
}

const TznRVTextStyle& TznRVStyle::text_style(int no) const {
  static const TznRVTextStyle fallback;
  if (no >= 0 && no < int(text_styles.size())) return text_styles[size_t(no)];
  // The reference points into the vector, so adding a style may invalidate it.
  return text_styles.empty() ? fallback : text_styles.front();
}

const TznRVParaStyle& TznRVStyle::para_style(int no) const {
  static const TznRVParaStyle fallback;
  if (no >= 0 && no < int(para_styles.size())) return para_styles[size_t(no)];
  return para_styles.empty() ? fallback : para_styles.front();
}

QFont TznRVStyle::make_font(const TznRVTextStyle& s, int ppi) {
  QFont f(s.font_name);
  // A 10 point style at 96 PPI gives 13.33, hence 13 pixels; the minimum of 1 is there because Qt
  // rejects a pixel size of zero.
  f.setPixelSize(std::max(1, int(std::lround(s.size * ppi / 72.0))));
  f.setBold(s.bold);
  f.setItalic(s.italic);
  f.setUnderline(s.underline);
  f.setStrikeOut(s.strike_out);
  return f;
}

QFont TznRVStyle::font_of(int text_style_no, int ppi) const { return make_font(text_style(text_style_no), ppi); }

}  // namespace plat
