/*
 * Encodes process messages into length-prefixed frames and takes them apart again from a byte
 * stream. feed() appends bytes however they were split, and next() is called repeatedly until it
 * returns nothing. m_pos marks the start of the first frame not yet handed out; a malformed frame
 * sets m_failed for good, since the next frame's start is then unknown.
 */
#include "platform/browser/process_message.h"

#include <QtEndian>

namespace plat {

namespace {

void put_u32(QByteArray& out, quint32 v) {
  char b[4];
  qToBigEndian(v, b);
  out.append(b, 4);
}

void put_text(QByteArray& out, const QString& s) {
  const QByteArray u = s.toUtf8();
  put_u32(out, quint32(u.size()));
  out.append(u);
}

}  // namespace

QByteArray encode_process_message(const TznProcessMessage& msg) {
  QByteArray payload;
  // The browser and the name count as texts too. Browser "A", name "token" and one argument "x"
  // give a count of 3, a payload of 4+5+9+5 = 23 bytes and a frame of 27.
  put_u32(payload, quint32(msg.args.size() + 2));
  put_text(payload, msg.browser);
  put_text(payload, msg.name);
  for (const QString& a : msg.args) put_text(payload, a);
  QByteArray frame;
  frame.reserve(payload.size() + 4);
  put_u32(frame, quint32(payload.size()));
  frame.append(payload);
  return frame;
}

void TznProcessMessageReader::feed(const QByteArray& bytes) {
  if (m_failed) return;
  // Removing the consumed front moves the rest, so it waits until at least half the buffer is
  // consumed.
  if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
    m_buffer.remove(0, m_pos);
    m_pos = 0;
  }
  m_buffer.append(bytes);
}

std::optional<TznProcessMessage> TznProcessMessageReader::next() {
  if (m_failed) return std::nullopt;
  const qsizetype avail = m_buffer.size() - m_pos;
  if (avail < 4) return std::nullopt;
  const char* base = m_buffer.constData() + m_pos;
  const quint32 len = qFromBigEndian<quint32>(base);
  if (len < 4 || qint64(len) > kMaxFrameBytes) {
    m_failed = true;
    return std::nullopt;
  }
  // The frame is incomplete: m_pos stays, and the next call starts again from the length.
  if (avail - 4 < qsizetype(len)) return std::nullopt;

  const char* p = base + 4;
  const char* end = p + len;
  const quint32 count = qFromBigEndian<quint32>(p);
  p += 4;
  QStringList texts;
  for (quint32 i = 0; i < count; ++i) {
    if (end - p < 4) {
      m_failed = true;
      return std::nullopt;
    }
    const quint32 n = qFromBigEndian<quint32>(p);
    p += 4;
    // Compared before p moves, so a huge length cannot carry the pointer past the frame.
    if (quint64(end - p) < n) {
      m_failed = true;
      return std::nullopt;
    }
    texts.append(QString::fromUtf8(p, qsizetype(n)));
    p += n;
  }
  if (p != end || texts.size() < 2) {
    m_failed = true;
    return std::nullopt;
  }
  m_pos += 4 + qsizetype(len);
  TznProcessMessage msg;
  msg.browser = texts.takeFirst();
  msg.name = texts.takeFirst();
  msg.args = texts;
  return msg;
}

}  // namespace plat
