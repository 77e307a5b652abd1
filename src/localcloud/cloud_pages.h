// The local service's HTML pages: the stand-ins of the two sign-in pages, the sign-in hand-over,
// published sheets and a few plain pages. Every outside text is escaped.
#pragma once

#include <string>
#include <vector>

namespace localcloud {

// A local account offered on the sign-in pages; `last` marks the one this computer used last.
struct AccountChoice {
  std::string user_id, name;
  bool last = false;
};

std::string html_escape(const std::string& text);
std::string message_page(const std::string& title, const std::string& text);
std::string home_page();
std::string privacy_page();
// The QR page: an image whose address ends in the uuid, and a script that follows the
// service's redirect once the scan is complete.
std::string wechat_qr_page(const std::string& uuid);
std::string qr_placeholder_svg();
// A link per local account (the one used last first), and one to a new account.
std::string wechat_confirm_page(const std::string& uuid, const std::vector<AccountChoice>& accounts);
// One "Continue" button that posts the form back to redirect_uri: the account chosen among the
// local ones (the one used last, unless the user picks another), or a new one when "as a new
// account" is ticked.
std::string apple_page(const std::string& redirect_uri, const std::string& code, const std::string& state,
                       const std::vector<AccountChoice>& accounts);
// The page the Apple flow reads its token from (TOKEN and ERROR elements).
std::string token_page(const std::string& token, const std::string& error);
std::string password_page(const std::string& hash, bool wrong);
std::string published_page(const std::string& markdown, const std::string& author);

}  // namespace localcloud
