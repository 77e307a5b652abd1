// One item of the rich-text document: a run of text in one text style.
#pragma once

#include <QString>

namespace plat {

struct TznRVItem {
  QString text;        // never contains LF
  int style_no = 0;    // text style number
  int para_no = 0;     // paragraph style number (the same for every item of a paragraph)
  bool para_start = false;
  QString tag;
  QString hint;

  bool operator==(const TznRVItem&) const = default;
};

}  // namespace plat
