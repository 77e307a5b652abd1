// The framing of the messages between the main program and the browser child on any bytes,
// fed in pieces of any size: whole messages come out and survive their own encoding (texts
// that are no UTF-8 arrive with replacement characters), anything else puts the reader into
// its failed state, and a failed reader hands out nothing more.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/browser/process_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, the rest is the stream.
  const size_t piece = 1 + data[0] % 17;
  const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  plat::TznProcessMessageReader reader;
  for (qsizetype at = 0; at < stream.size(); at += static_cast<qsizetype>(piece)) {
    reader.feed(stream.mid(at, static_cast<qsizetype>(piece)));
    while (const std::optional<plat::TznProcessMessage> m = reader.next()) {
      const QByteArray frame = plat::encode_process_message(*m);
      plat::TznProcessMessageReader again;
      again.feed(frame);
      const std::optional<plat::TznProcessMessage> back = again.next();
      if (!back || back->browser != m->browser || back->name != m->name || back->args != m->args)
        fuzzsupport::fail("a message does not survive its own encoding");
    }
  }
  if (reader.failed() && reader.next()) fuzzsupport::fail("a failed reader handed out a message");
  return 0;
}
