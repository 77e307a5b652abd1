// Shared by the mind-map tests and screens: measured text sizes without fonts, and paragraph
// lists written as tables.
#pragma once

#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <algorithm>
#include <initializer_list>

#include "mindmap/mindmap.h"

namespace mindmap_fixture {

// A title "WxH" measures W by H and the 15-ideograph sample 300 by 20; text grows with the
// zoom, as real fonts do.
inline QSizeF fake_measure(int, double scale, const QString& text, double) {
  if (text == QString(15, QChar(0x6211))) return QSizeF(300, 20) * scale;
  const auto m = QRegularExpression(QStringLiteral("^([\\d.]+)x([\\d.]+)$")).match(text);
  if (m.hasMatch()) return QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) * scale;
  return {0, 0};
}

struct Para {
  const char* id;
  const char* text;
  int level;  // -1: the heading
  bool folded = false;
  bool created = false;
  bool edited = false;
};

// The records in order, numbered from 0.
inline TznMindmapParaList para_list(std::initializer_list<Para> paras) {
  TznMindmapParaList list;
  int item = 0;
  for (const Para& p : paras) {
    TznMindmapParaRec r;
    r.para_id = QString::fromUtf8(p.id);
    r.text = QString::fromUtf8(p.text);
    r.is_heading = p.level < 0;
    r.level = std::max(p.level, 0);
    r.is_folded = p.folded;
    r.is_newly_created = p.created;
    r.is_newly_edited = p.edited;
    r.item_no = item++;
    list.append(r);
  }
  return list;
}

}  // namespace mindmap_fixture
