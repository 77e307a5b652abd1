/*
 * Builds the local service's web pages as strings, without any I/O or changing state. Each HTML
 * page is wrapped by page(), which escapes the title but inserts the body as it stands, so the
 * builders pass every outside value through html_escape first. The sign-in and password pages lead
 * back to the service through links, a polling script or a form, and the paths and field names
 * written here must match what the receiving handlers read.
 */
#include "localcloud/cloud_pages.h"

namespace localcloud {

namespace {

// The pre rule keeps the line breaks of a published text while still wrapping long lines to the
// box.
const char* kStyle =
    "<style>body{font-family:sans-serif;margin:0;background:#fff;color:#222}"
    ".box{max-width:640px;margin:60px auto;padding:0 24px;text-align:center}"
    "pre{white-space:pre-wrap;word-wrap:break-word;text-align:left;font-family:inherit;font-size:16px;line-height:1.6}"
    "button{font-size:18px;border:0;border-radius:8px;cursor:pointer}"
    ".continue{background:#0071e3;color:#fff;width:280px;height:54px}"
    "small{color:#888}</style>";

// Pass the title unescaped: escaping it beforehand would show entities to the reader. The body is
// the opposite and must arrive as finished markup.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + html_escape(title) + "</title>" + kStyle +
         "</head><body><div class='box'>" + body + "</div></body></html>";
}

}  // namespace

// Works in one pass over the input, so the ampersands it adds are not escaped again: a&b becomes
// a&amp;b. Both quote characters are covered because the attributes built here stand in single
// quotes. Bytes of multi-byte UTF-8 characters never equal one of the five cases and pass through
// unchanged.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string message_page(const std::string& title, const std::string& text) {
  return page(title, "<h2>" + html_escape(title) + "</h2><p>" + html_escape(text) + "</p>");
}

std::string home_page() {
  return page("Vello local service",
              "<h2>Vello local service</h2><p>This service keeps the Vello accounts and libraries of this computer. "
              "Start Vello with <code>./scripts/run.sh</code> to use it.</p>");
}

std::string privacy_page() {
  return page("Privacy",
              "<h2>Privacy</h2><p>The local service runs on this computer only. Your sheets, account and usage "
              "events stay in its data folder and are sent nowhere else.</p>");
}

// The script asks again 500 ms after an empty answer and 1000 ms after a failed request; any other
// text is taken as the address to go to. It doesn't look at the HTTP status, so the polled route
// must answer with an empty body while the sign-in is pending.
std::string wechat_qr_page(const std::string& uuid) {
  const std::string u = html_escape(uuid);
  return page("WeChat sign-in",
              "<h3>Scan to sign in</h3><div><img width='180' height='180' src='/wechat/connect/qrcode/" + u +
                  "'></div><p><small>A local account has no phone: the service confirms the scan by itself in a "
                  "moment.</small></p><script>"
                  "const poll = () => fetch('/wechat/connect/l/qrconnect?uuid=" + u + "')"
                  ".then(r => r.text()).then(t => { if (t) location.href = t; else setTimeout(poll, 500); })"
                  ".catch(() => setTimeout(poll, 1000));"
                  "poll();</script>");
}

// The view box is 18 units wide on 180 pixels, so one unit is 10 pixels: the square at x 12 with
// width 5 ends at 17 and leaves a 10-pixel margin. Only three corner squares are drawn, with no
// data to scan.
std::string qr_placeholder_svg() {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='180' height='180' viewBox='0 0 18 18'>"
         "<rect width='18' height='18' fill='#fff'/><rect x='1' y='1' width='5' height='5' fill='#000'/>"
         "<rect x='12' y='1' width='5' height='5' fill='#000'/><rect x='1' y='12' width='5' height='5' fill='#000'/>"
         "</svg>";
}

// The account parameter carries a user id, or the words "last" or "new". "last" is offered only
// when the list is empty, and "new" in both cases. The separators are written as entities because
// they stand inside attributes; the browser sends a plain ampersand.
std::string wechat_confirm_page(const std::string& uuid, const std::vector<AccountChoice>& accounts) {
  const std::string u = html_escape(uuid);
  std::string body = "<h3>Sign in to Vello</h3>";
  if (accounts.empty()) {
    body += "<p><a href='/wechat/connect/confirm?uuid=" + u + "&amp;account=last'><button class='continue'>Sign in</button></a></p>";
  } else {
    for (const AccountChoice& a : accounts)
      body += "<p><a href='/wechat/connect/confirm?uuid=" + u + "&amp;account=" + html_escape(a.user_id) +
              "'><button class='continue'>Sign in as " + html_escape(a.name) + "</button></a>" +
              (a.last ? "<br><small>used last on this computer</small>" : "") + "</p>";
  }
  body += "<p><a href='/wechat/connect/confirm?uuid=" + u + "&amp;account=new'>Sign in as a new account</a></p>";
  return page("WeChat sign-in", body);
}

// The form posts code and state back unchanged to redirect_uri, together with the account choice.
std::string apple_page(const std::string& redirect_uri, const std::string& code, const std::string& state,
                       const std::vector<AccountChoice>& accounts) {
  std::string choices;
  // With several accounts the one marked last is preselected. If none is marked, no button is
  // checked and the form can be sent without an account field.
  if (accounts.size() > 1) {
    choices = "<p>Local accounts of this computer</p><p style='text-align:left;display:inline-block'>";
    for (const AccountChoice& a : accounts)
      choices += "<label><input type='radio' name='account' value='" + html_escape(a.user_id) + "'" +
                 (a.last ? " checked" : "") + "> " + html_escape(a.name) +
                 (a.last ? " <small>(used last)</small>" : "") + "</label><br>";
    choices += "</p>";
  } else if (accounts.size() == 1) {
    // A single account needs no choice, so its id travels in a hidden field under the same name as
    // the radio buttons.
    choices = "<p>Local account of this computer: " + html_escape(accounts[0].name) +
              "</p><input type='hidden' name='account' value='" + html_escape(accounts[0].user_id) + "'>";
  } else {
    // No account field is sent here, so the receiver has to cope with its absence.
    choices = "<p>Local account of this computer</p>";
  }
  // A ticked new_account box is sent alongside any account field, not instead of it; an unticked
  // box sends nothing.
  return page("Sign in with Apple",
              "<h2>Sign in with Apple</h2>"
              "<form method='POST' action='" + html_escape(redirect_uri) + "'>" + choices +
              "<input type='hidden' name='code' value='" + html_escape(code) + "'>"
              "<input type='hidden' name='state' value='" + html_escape(state) + "'>"
              "<p><button class='continue' id='continue' type='submit'>Continue</button></p>"
              "<p><label><input type='checkbox' name='new_account' value='1'> as a new account</label></p>"
              "</form>");
}

// The token alone decides the visible sentence, even if error has text too. Both values are
// escaped inside their tags, so a reader that takes them from the raw page text must undo the
// entities.
std::string token_page(const std::string& token, const std::string& error) {
  return page("Sign in with Apple", "<TOKEN>" + html_escape(token) + "</TOKEN><ERROR>" + html_escape(error) + "</ERROR><p>" +
                                        (token.empty() ? "The sign-in failed." : "Signed in.") + "</p>");
}

std::string password_page(const std::string& hash, bool wrong) {
  // The explicit std::string is needed because the operand after it is a plain character pointer,
  // and two pointers can't be added.
  return page("Vello", std::string("<h3>This page is protected by a password</h3>") +
                           (wrong ? "<p>The password is wrong.</p>" : "") + "<form method='POST' action='/s/" +
                           html_escape(hash) + "'><input name='password' type='password' maxlength='64'> "
                           "<button type='submit'>Open</button></form>");
}

// The markdown is shown as its source text, not rendered: a heading keeps its # sign. An empty
// author drops the whole line below it.
std::string published_page(const std::string& markdown, const std::string& author) {
  return page("Vello", "<pre>" + html_escape(markdown) + "</pre>" +
                           (author.empty() ? "" : "<p><small>" + html_escape(author) + "</small></p>"));
}

}  // namespace localcloud
