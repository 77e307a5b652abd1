#include "platform/browser/page_queries.h"

namespace plat {

namespace {

// Walks a node and its following siblings; an IMG ends its chain (its later siblings and its
// children are skipped), any other node with children has them walked first. The last src
// assigned wins, so an image on an outer level after a deeper one replaces it. The walk uses
// its own stack so that deep documents cannot exhaust the script engine's.
const char* kFindImgSrc = R"JS((() => {
  const isTag = (n, tag) => n.nodeType === 1 && String(n.tagName).toUpperCase() === tag;
  let src = '';
  let n = document.body;
  const rest = [];
  for (;;) {
    if (!n) {
      if (!rest.length) break;
      n = rest.pop();
      continue;
    }
    if (isTag(n, 'IMG')) {
      src = n.getAttribute('src') || '';
      n = null;
      continue;
    }
    if (n.firstChild) {
      rest.push(n.nextSibling);
      n = n.firstChild;
      continue;
    }
    n = n.nextSibling;
  }
  return [src];
})())JS";

// Visits the body's chain and all descendants in document order; later TOKEN and ERROR
// elements replace earlier ones.
const char* kFindTokenTexts = R"JS((() => {
  const tagOf = (n) => n.nodeType === 1 ? String(n.tagName).toUpperCase() : '';
  let token = '', error = '';
  let n = document.body;
  const rest = [];
  for (;;) {
    if (!n) {
      if (!rest.length) break;
      n = rest.pop();
      continue;
    }
    const tag = tagOf(n);
    if (tag === 'TOKEN') token = n.textContent || '';
    else if (tag === 'ERROR') error = n.textContent || '';
    if (n.firstChild) {
      rest.push(n.nextSibling);
      n = n.firstChild;
      continue;
    }
    n = n.nextSibling;
  }
  return [token, error];
})())JS";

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
