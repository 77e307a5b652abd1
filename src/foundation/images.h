// The program's pictures: PNG resources by name, with the "_2X" (twice the size) and "_W"
// (for dark backgrounds) variants, and the often-drawn sets decoded once at first use.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

class QWidget;

using TznImageArray = QList<QImage>;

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

  const TznImageArray& anilogo() const { return m_anilogo; }
  const TznImageArray& anilogo_2x() const { return m_anilogo_2x; }
  const TznImageArray& group_images() const { return m_group_images; }
  const TznImageArray& group_images_2x() const { return m_group_images_2x; }
  const TznImageArray& group_images_w() const { return m_group_images_w; }
  const TznImageArray& group_images_w_2x() const { return m_group_images_w_2x; }
  const TznImageArray& group_flags() const { return m_group_flags; }
  const TznImageArray& group_flags_2x() const { return m_group_flags_2x; }
  const TznImageArray& group_flags_w() const { return m_group_flags_w; }
  const TznImageArray& group_flags_w_2x() const { return m_group_flags_w_2x; }
  const TznImageArray& clouddownload() const { return m_clouddownload; }
  const TznImageArray& clouddownload_2x() const { return m_clouddownload_2x; }
  const TznImageArray& clouddownload_tiny() const { return m_clouddownload_tiny; }
  const TznImageArray& clouddownload_tiny_2x() const { return m_clouddownload_tiny_2x; }
  const TznImageArray& comments() const { return m_comments; }
  const TznImageArray& comments_2x() const { return m_comments_2x; }
  const TznImageArray& bullets() const { return m_bullets; }
  const TznImageArray& bullets_2x() const { return m_bullets_2x; }
  const TznImageArray& mindmapbtn() const { return m_mindmapbtn; }
  const TznImageArray& mindmapbtn_2x() const { return m_mindmapbtn_2x; }
  const TznImageArray& mindmapstyles_sel() const { return m_mindmapstyles_sel; }
  const TznImageArray& mindmapstyles_sel_2x() const { return m_mindmapstyles_sel_2x; }
  const TznImageArray& mindmap_zooms() const { return m_mindmap_zooms; }
  const TznImageArray& mindmap_zooms_2x() const { return m_mindmap_zooms_2x; }
  const TznImageArray& mindmap_save() const { return m_mindmap_save; }
  const TznImageArray& mindmap_save_2x() const { return m_mindmap_save_2x; }
  const TznImageArray& search() const { return m_search; }
  const TznImageArray& search_2x() const { return m_search_2x; }

 private:
  void add_group_image(const QString& name);

  TznImageArray m_anilogo, m_anilogo_2x;
  TznImageArray m_group_images, m_group_images_2x, m_group_images_w, m_group_images_w_2x;
  TznImageArray m_group_flags, m_group_flags_2x, m_group_flags_w, m_group_flags_w_2x;
  QHash<QString, int> m_group_image_names;
  TznImageArray m_clouddownload, m_clouddownload_2x;
  TznImageArray m_clouddownload_tiny, m_clouddownload_tiny_2x;
  TznImageArray m_comments, m_comments_2x;
  TznImageArray m_bullets, m_bullets_2x;
  TznImageArray m_mindmapbtn, m_mindmapbtn_2x;
  TznImageArray m_mindmapstyles_sel, m_mindmapstyles_sel_2x;
  TznImageArray m_mindmap_zooms, m_mindmap_zooms_2x;
  TznImageArray m_mindmap_save, m_mindmap_save_2x;
  TznImageArray m_search, m_search_2x;
};

TznImages* images();
void free_images();
