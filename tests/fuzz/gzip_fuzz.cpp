// Unpacking of sheet contents (Base64 of one gzip member, as the service sends them): refused
// with the empty result or unpacked; what unpacks packs and unpacks again to the same text.
//
// The first byte chooses what the rest is: odd, the packed text itself (any text, blanks and
// line breaks included); even, the bytes of the member, which the target encodes, so that
// damaged, truncated, repeated and oversized members reach the unpacker past its Base64 check.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "cloud/api_caller.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  const QString packed = (data[0] & 1) ? QString::fromLatin1(rest) : QString::fromLatin1(rest.toBase64());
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
