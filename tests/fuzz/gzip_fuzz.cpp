// Unpacking of sheet contents (Base64 of one gzip member, as the service sends them) on any
// text: refused with the empty result or unpacked; what unpacks packs and unpacks again to
// the same text.
#include <cstddef>
#include <cstdint>

#include "cloud/api_caller.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QString packed = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString text;
  const bool ok = TznAPICaller::ungzip_string(packed, text);
  if (!ok && !text.isEmpty()) fuzzsupport::fail("a refused content left text behind");
  if (TznAPICaller::ungzip_string(packed) != text) fuzzsupport::fail("the two unpackers disagree");
  if (ok && !text.isEmpty()) {  // the empty text packs to nothing
    QString again;
    if (!TznAPICaller::ungzip_string(TznAPICaller::gzip_string(text), again) || again != text)
      fuzzsupport::fail("an unpacked content does not survive packing");
  }
  return 0;
}
