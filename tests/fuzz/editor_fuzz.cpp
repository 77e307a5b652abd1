// The sheet editor's load/get round trip on any text: what is loaded comes back unchanged.
#include <cstddef>
#include <cstdint>

#include "editor/rv_editor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // a long sheet only slows the search down
  static TznRVEditor* editor = [] {
    auto* e = new TznRVEditor();  // one editor for the whole run, as a window keeps its own
    e->resize(700, 420);
    e->theme_changed();
    return e;
  }();
  const QString text = fuzzsupport::utf16_text(data, size);
  editor->begin_update();
  editor->clear_all();
  editor->load_content(text);
  editor->end_update(true);
  if (editor->get_content() != text) fuzzsupport::fail("the loaded text does not come back");
  return 0;
}
