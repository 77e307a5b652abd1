#include "platform/browser/page_queries.h"

namespace plat {

namespace {

// Walks the body and its following siblings in document order: visit(n) returning true ends
// the chain n belongs to (n's children and later siblings are skipped), else n's children are
// walked before its next sibling. It keeps its own stack so that deep documents cannot
// exhaust the script engine's.
#define VELLO_WALK_JS \
  "const walk = (visit) => {\n" \
  "  let n = document.body;\n" \
  "  const rest = [];\n" \
  "  for (;;) {\n" \
  "    if (!n) { if (!rest.length) break; n = rest.pop(); continue; }\n" \
  "    if (visit(n)) { n = null; continue; }\n" \
  "    if (n.firstChild) { rest.push(n.nextSibling); n = n.firstChild; continue; }\n" \
  "    n = n.nextSibling;\n" \
  "  }\n" \
  "};\n" \
  "const tagOf = (n) => n.nodeType === 1 ? String(n.tagName).toUpperCase() : '';\n"

// An IMG ends its chain; the last src assigned wins, so an image on an outer level after a
// deeper one replaces it. Only images assign.
const char* kFindImgSrc = "(() => {\n" VELLO_WALK_JS R"JS(
  let src = '';
  walk((n) => {
    if (tagOf(n) !== 'IMG') return false;
    src = n.getAttribute('src') || '';
    return true;
  });
  return [src];
})())JS";

// Every node is visited; later TOKEN and ERROR elements replace earlier ones.
const char* kFindTokenTexts = "(() => {\n" VELLO_WALK_JS R"JS(
  let token = '', error = '';
  walk((n) => {
    const tag = tagOf(n);
    if (tag === 'TOKEN') token = n.textContent || '';
    else if (tag === 'ERROR') error = n.textContent || '';
    return false;
  });
  return [token, error];
})())JS";

#undef VELLO_WALK_JS

}  // namespace

QString page_query_reply_name(const QString& query) {
  if (query == QLatin1String(kQueryFindWxQr)) return QString::fromLatin1(kReplyWxQr);
  if (query == QLatin1String(kQueryFindToken)) return QString::fromLatin1(kReplyToken);
  return {};
}

QString page_query_script(const QString& query) {
  if (query == QLatin1String(kQueryFindWxQr)) return QString::fromLatin1(kFindImgSrc);
  if (query == QLatin1String(kQueryFindToken)) return QString::fromLatin1(kFindTokenTexts);
  return {};
}

QStringList page_query_empty_reply(const QString& query) {
  if (query == QLatin1String(kQueryFindToken)) return {QString(), QString()};
  if (query == QLatin1String(kQueryFindWxQr)) return {QString()};
  return {};
}

}  // namespace plat
