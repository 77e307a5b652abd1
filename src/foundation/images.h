// The program's pictures: PNG resources by name, with the "_2X" (twice the size) and "_W"
// (for dark backgrounds) variants, and the often-drawn sets decoded once at first use.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

class QWidget;

using TznImageArray = QList<QImage>;

// A set of pictures by name, decoded together when the set is first asked for: a window uses
// only the sets of its own size and theme, and decoding them all would hold up the first window.
class TznLazyImageArray {
 public:
  void add(const QString& image_name) { m_names.append(image_name); }
  const TznImageArray& get() const;  // any thread

 private:
  QStringList m_names;
  mutable std::once_flag m_decoded;
  mutable TznImageArray m_images;
};

class TznImages {
 public:
  TznImages();

  // The picture of that name (case does not matter); an empty picture when there is none.
  static QImage load_image_original(const QString& image_name);
  // The raw PNG bytes of that picture; empty when there is none.
  static QByteArray load_image_original_as_stream(const QString& image_name);
  // The "_2X" picture when the window's monitor has 168 PPI or more, else the plain one.
  static QImage load_image(const QString& image_name, const QWidget* window);
  // The name load_image picks at a given PPI.
  static QString image_name_for_ppi(const QString& image_name, int ppi);

  // Index of a folder icon name in the four folder icon arrays; -1 when unknown.
  int get_group_image_idx(const QString& name) const;

  const TznImageArray& anilogo() const { return m_anilogo.get(); }
  const TznImageArray& anilogo_2x() const { return m_anilogo_2x.get(); }
  const TznImageArray& group_images() const { return m_group_images.get(); }
  const TznImageArray& group_images_2x() const { return m_group_images_2x.get(); }
  const TznImageArray& group_images_w() const { return m_group_images_w.get(); }
  const TznImageArray& group_images_w_2x() const { return m_group_images_w_2x.get(); }
  const TznImageArray& group_flags() const { return m_group_flags.get(); }
  const TznImageArray& group_flags_2x() const { return m_group_flags_2x.get(); }
  const TznImageArray& group_flags_w() const { return m_group_flags_w.get(); }
  const TznImageArray& group_flags_w_2x() const { return m_group_flags_w_2x.get(); }
  const TznImageArray& clouddownload() const { return m_clouddownload.get(); }
  const TznImageArray& clouddownload_2x() const { return m_clouddownload_2x.get(); }
  const TznImageArray& clouddownload_tiny() const { return m_clouddownload_tiny.get(); }
  const TznImageArray& clouddownload_tiny_2x() const { return m_clouddownload_tiny_2x.get(); }
  const TznImageArray& comments() const { return m_comments.get(); }
  const TznImageArray& comments_2x() const { return m_comments_2x.get(); }
  const TznImageArray& bullets() const { return m_bullets.get(); }
  const TznImageArray& bullets_2x() const { return m_bullets_2x.get(); }
  const TznImageArray& mindmapbtn() const { return m_mindmapbtn.get(); }
  const TznImageArray& mindmapbtn_2x() const { return m_mindmapbtn_2x.get(); }
  const TznImageArray& mindmapstyles_sel() const { return m_mindmapstyles_sel.get(); }
  const TznImageArray& mindmapstyles_sel_2x() const { return m_mindmapstyles_sel_2x.get(); }
  const TznImageArray& mindmap_zooms() const { return m_mindmap_zooms.get(); }
  const TznImageArray& mindmap_zooms_2x() const { return m_mindmap_zooms_2x.get(); }
  const TznImageArray& mindmap_save() const { return m_mindmap_save.get(); }
  const TznImageArray& mindmap_save_2x() const { return m_mindmap_save_2x.get(); }
  const TznImageArray& search() const { return m_search.get(); }
  const TznImageArray& search_2x() const { return m_search_2x.get(); }

 private:
  void add_group_image(const QString& name);

  TznLazyImageArray m_anilogo, m_anilogo_2x;
  TznLazyImageArray m_group_images, m_group_images_2x, m_group_images_w, m_group_images_w_2x;
  TznLazyImageArray m_group_flags, m_group_flags_2x, m_group_flags_w, m_group_flags_w_2x;
  QHash<QString, int> m_group_image_names;
  int m_group_image_count = 0;
  TznLazyImageArray m_clouddownload, m_clouddownload_2x;
  TznLazyImageArray m_clouddownload_tiny, m_clouddownload_tiny_2x;
  TznLazyImageArray m_comments, m_comments_2x;
  TznLazyImageArray m_bullets, m_bullets_2x;
  TznLazyImageArray m_mindmapbtn, m_mindmapbtn_2x;
  TznLazyImageArray m_mindmapstyles_sel, m_mindmapstyles_sel_2x;
  TznLazyImageArray m_mindmap_zooms, m_mindmap_zooms_2x;
  TznLazyImageArray m_mindmap_save, m_mindmap_save_2x;
  TznLazyImageArray m_search, m_search_2x;
};

TznImages* images();
void free_images();
