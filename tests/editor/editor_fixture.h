// A sheet editor with its style set built, and readers of its paragraphs for the tests.
#pragma once

#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "editor/rv_editor.h"

namespace edtest {

// Opens the protected state the tests look at.
class TestEditor : public TznRVEditor {
 public:
  TestEditor() {
    resize(700, 420);
    theme_changed();
  }
  void set_pending_mark(const QString& text, int pos) {
    m_inserting_nd = text;
    m_nd_pos = pos;
    m_nd_len = int(text.size());
  }
  int nd_pos() const { return m_nd_pos; }
  bool force_new_ids() const { return m_force_to_generate_new_para_id; }
};

using Runs = std::vector<std::pair<QString, int>>;  // text, text style

inline Runs para_runs(const TznRVEditor& e, int para) {
  Runs r;
  const auto& d = e.doc();
  for (int i = d.para_first_item(para), last = d.para_last_item(para); i <= last; ++i)
    r.emplace_back(d.get_item_text(i), d.get_item_style(i));
  return r;
}

// Adjacent items of one style read as one run (the control may keep them apart when their
// tags differ).
inline Runs merged_runs(const TznRVEditor& e, int para) {
  Runs r;
  for (auto& [text, style] : para_runs(e, para)) {
    if (!r.empty() && r.back().second == style)
      r.back().first += text;
    else if (!text.isEmpty() || r.empty())
      r.emplace_back(text, style);
  }
  return r;
}

inline QString para_tag(const TznRVEditor& e, int para) { return e.doc().get_item_tag(e.doc().para_first_item(para)); }

inline void load(TznRVEditor& e, const QString& text) {
  e.begin_update();
  e.clear_all();
  e.load_content(text);
  e.end_update(true);
}

}  // namespace edtest
