// The page queries answered by the browser child process, against real pages in Chromium.
#include <gtest/gtest.h>

#include <QUrl>

#include "browser/browser_test_support.h"
#include "common/test_support.h"
#include "platform/browser/process_message.h"

using namespace browsertest;
using plat::TznWindowlessBrowser;

namespace {

struct Reply {
  QString name;
  QStringList args;
};

// Sends a query and collects the replies that arrive within wait_ms (after the first one, a
// short while longer, so that a second reply would be seen).
QList<Reply> ask(TznWindowlessBrowser& b, const QString& query, int wait_ms = 10000) {
  QList<Reply> replies;
  QObject ctx;
  QObject::connect(&b, &TznWindowlessBrowser::process_message_received, &ctx,
                   [&](const QString& n, const QStringList& a) { replies.append({n, a}); });
  EXPECT_TRUE(b.send_process_message(query));
  testsupport::wait_until([&] { return !replies.isEmpty(); }, wait_ms);
  testsupport::wait_until([] { return false; }, 300);
  return replies;
}

}  // namespace

TEST(ProcessMessageFraming, RoundTripsInPiecesAndRejectsDamage) {
  const plat::TznProcessMessage m{QStringLiteral("T1"), QStringLiteral("token"), {QStringLiteral("é中"), QString()}};
  const QByteArray frame = plat::encode_process_message(m) + plat::encode_process_message({{}, QStringLiteral("x"), {}});
  plat::TznProcessMessageReader r;
  for (char c : frame) r.feed(QByteArray(1, c));  // byte by byte
  auto a = r.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->browser, m.browser);
  EXPECT_EQ(a->name, m.name);
  EXPECT_EQ(a->args, m.args);
  auto b = r.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, QStringLiteral("x"));
  EXPECT_TRUE(b->args.isEmpty());
  EXPECT_FALSE(r.next());

  plat::TznProcessMessageReader bad;
  QByteArray damaged = plat::encode_process_message(m);
  damaged[11] = char(0x7f);  // the first text's length now runs past the frame
  bad.feed(damaged);
  EXPECT_FALSE(bad.next());
  EXPECT_TRUE(bad.failed());

  // Hostile headers fail at once instead of waiting for bytes that never come.
  for (const QByteArray& hostile : {QByteArray::fromHex("ffffffff"), QByteArray::fromHex("00000004ffffffff"),
                                    QByteArray::fromHex("0000000000000000")}) {
    plat::TznProcessMessageReader h;
    h.feed(hostile);
    EXPECT_FALSE(h.next());
    EXPECT_TRUE(h.failed()) << hostile.toHex().constData();
  }
}

TEST(PageQueries, WalksTheLivePageAsSpecified) {
  use_built_subprocess();
  TznWindowlessBrowser b(QSize(800, 600));
  ASSERT_TRUE(create_browser(b)) << "Chromium did not start";

  struct Case {
    const char* what;
    const char* html;
    const char* query;
    QStringList expected;
  };
  const QList<Case> cases = {
      {"image in a div, then a body image: the second",
       "<html><body><div><img src='qr/deep.png'></div><img src='qr/outer.png'></body></html>", "find_wx_qr",
       {"qr/outer.png"}},
      {"image, then a div holding another: the first",
       "<html><body><img src='first.png'><div><img src='second.png'></div></body></html>", "find_wx_qr",
       {"first.png"}},
      {"no image at all", "<html><body><p>nothing</p></body></html>", "find_wx_qr", {""}},
      {"a script-added image",
       "<html><body><div id=d></div><script>var i=document.createElement('img');i.src='added.png';"
       "document.getElementById('d').appendChild(i);</script></body></html>",
       "find_wx_qr", {"added.png"}},
      {"page scripts cannot tamper with the walk",
       "<html><body><img src='real.png'><script>Element.prototype.getAttribute=function(){return 'fake'};"
       "Object.defineProperty(Document.prototype,'body',{get(){return null}});</script></body></html>",
       "find_wx_qr", {"real.png"}},
      {"two TOKEN elements: the later; ERROR by text",
       "<html><body><token>first</token><div><token>second</token></div><error>bad <b>x</b></error></body></html>",
       "find_token", {"second", "bad x"}},
      {"no body", "<html><body><script>document.documentElement.removeChild(document.body)</script></body></html>",
       "find_token", {"", ""}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = write_page(QStringLiteral("q%1.html").arg(n++), c.html);
    ASSERT_GE(load_and_wait(b, QUrl::fromLocalFile(path).toString()), 0);
    const QList<Reply> replies = ask(b, QString::fromLatin1(c.query));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].name, QString::fromLatin1(c.query) == QLatin1String("find_token") ? "token" : "wx_qr");
    EXPECT_EQ(replies[0].args, c.expected);
  }

  // Names are compared case-sensitively: these get no reply, and the channel keeps working. A
  // reply to one of them would come along with the reply to the real query that follows them.
  for (const char* other : {"Find_Wx_Qr", "FIND_TOKEN", "find_qr"})
    EXPECT_TRUE(b.send_process_message(QString::fromLatin1(other)));
  const QList<Reply> replies = ask(b, QStringLiteral("find_token"));
  ASSERT_EQ(replies.size(), 1);
  EXPECT_EQ(replies[0].name, QStringLiteral("token"));
}
