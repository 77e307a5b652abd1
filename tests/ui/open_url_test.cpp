// Links handed to the desktop: a mail link must not make the mail program attach a local file,
// and no link may carry a local file's address to the program that takes it.
#include <gtest/gtest.h>

#include <QUrl>

#include "foundation/ui/ui_common.h"

namespace {

struct OpenedLinks {
  QList<QUrl> opened;
  OpenedLinks() { set_open_url_hook([this](const QUrl& u) { opened << u; }); }
  ~OpenedLinks() { set_open_url_hook({}); }
};

TEST(OpenExternalUrl, MailLinksLoseAttachmentsAndNoLinkNamesALocalFile) {
  struct Case {
    const char* link;
    const char* handed_over;  // nullptr: refused
  };
  const Case cases[] = {
      {"mailto:a@b.org?subject=Hi&body=Text", "mailto:a@b.org?subject=Hi&body=Text"},
      {"mailto:a@b.org?attach=/home/u/.local/share/Vello/vello.db", "mailto:a@b.org"},
      {"mailto:a@b.org?subject=Hi&ATTACHMENT=%2Fetc%2Fpasswd&body=x", "mailto:a@b.org?subject=Hi&body=x"},
      {"mailto:a@b.org?Attach=a&attachment=b&cc=c@d.org", "mailto:a@b.org?cc=c@d.org"},
      {"mailto:a@b.org?%61ttach=%2Fetc%2Fpasswd", "mailto:a@b.org"},         // an encoded key
      {"mailto:a@b.org?attach", "mailto:a@b.org"},                           // without a value
      {"mailto:a@b.org?body=x%26attach%3D%2Fetc%2Fpasswd", nullptr},         // hidden behind an encoded "&"
      {"mailto:a@b.org?attach=file:///etc/passwd", nullptr},
      {"mailto:a@b.org?body=see%20FILE%3A%2F%2F%2Fetc%2Fpasswd", nullptr},
      {"mailto:a@b.org?body=see%2520%2566ile%253A%252F%252Fx", nullptr},          // encoded twice
      {"https://example.org/open?next=file:///home/u", nullptr},
      {"mailto:a@b.org?subject=my%20profile:%20new", "mailto:a@b.org?subject=my%20profile:%20new"},
      {"https://example.org/attach?attach=1", "https://example.org/attach?attach=1"},  // not a mail link
  };
  for (const Case& c : cases) {
    OpenedLinks links;
    const bool opened = open_external_url(QString::fromLatin1(c.link));
    EXPECT_EQ(opened, c.handed_over != nullptr) << c.link;
    ASSERT_EQ(links.opened.size(), opened ? 1 : 0) << c.link;
    if (opened) {
      EXPECT_EQ(links.opened[0].toString(QUrl::FullyEncoded), QString::fromLatin1(c.handed_over)) << c.link;
    }
  }
}

}  // namespace
