/*
 * Serves the program's pictures by name from a resource bundle linked into the executable. The
 * TznImages constructor only lists names, in parallel arrays for the plain, "_w" and double-size
 * forms; an array decodes its pictures when get() is first called on it. Position is what ties the
 * arrays together, so the order of the add calls matters. Loading by name bypasses the arrays and
 * decodes afresh on each call. images() hands out one shared object, which free_images() deletes.
 */
#include "foundation/images.h"

#include <QFile>
#include <QResource>

#include "foundation/utils.h"

// The rcc bundle of the drawn pictures, linked in as read-only data (resources/CMakeLists.txt).
extern "C" const unsigned char vello_images_rcc[];

namespace {

TznImages* g_images = nullptr;

// The static makes the registration run once, on the first path built. Its result is not used: if
// it fails, the loads below simply find nothing.
void register_pictures() {
  static const bool registered = QResource::registerResource(vello_images_rcc);
  Q_UNUSED(registered);
}

// Resource paths are case-sensitive, so upper-casing lets "_2x" and "_2X" reach the same entry:
// "search_2x" becomes ":/images/SEARCH_2X".
QString resource_path(const QString& image_name) {
  register_pictures();
  return QStringLiteral(":/images/") + image_name.toUpper();
}

QString two_digits(int n) { return n < 10 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

// Appends the named picture and each of its suffixed variants to the matching array.
void add_set(std::initializer_list<QString> names, std::initializer_list<std::pair<TznLazyImageArray*, const char*>> arrays) {
  // Each array receives the names in the same order, so one index means the same picture in every
  // variant.
  for (const auto& [array, suffix] : arrays)
    for (const QString& n : names) array->add(n + QLatin1String(suffix));
}

}  // namespace

// Threads that arrive during the first decoding wait for it. A picture that fails to load is still
// appended, as a null image, so later indices do not shift. The reference is valid only while this
// object lives.
const TznImageArray& TznLazyImageArray::get() const {
  std::call_once(m_decoded, [this] {
    m_images.reserve(m_names.size());
    for (const QString& n : m_names) m_images.append(TznImages::load_image_original(n));
  });
  return m_images;
}

QImage TznImages::load_image_original(const QString& image_name) {
  if (image_name.isEmpty()) return {};
  QImage img;
  if (!img.load(resource_path(image_name), "PNG")) return {};
  return img;
}

// Gives the file's bytes still encoded, not pixels; empty if the name is unknown.
QByteArray TznImages::load_image_original_as_stream(const QString& image_name) {
  if (image_name.isEmpty()) return {};
  QFile f(resource_path(image_name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString TznImages::image_name_for_ppi(const QString& image_name, int ppi) {
  // The larger form starts at 168: "search" stays as it is at 167 and becomes "search_2X" at 168.
  if (ppi > 167 && is_win10_1607_or_later()) return image_name + QStringLiteral("_2X");
  return image_name;
}

QImage TznImages::load_image(const QString& image_name, const QWidget* window) {
  return load_image_original(image_name_for_ppi(image_name, monitor_dpi(window)));
}

// The four arrays and the count must grow together, since the index stored for a name is used for
// all of them. A name that already ends in "_2x" or "_w" takes a slot but cannot be looked up.
void TznImages::add_group_image(const QString& name) {
  m_group_images.add(name);
  m_group_images_2x.add(name + QStringLiteral("_2x"));
  m_group_images_w.add(name + QStringLiteral("_w"));
  m_group_images_w_2x.add(name + QStringLiteral("_w_2x"));
  ++m_group_image_count;
  if (!name.endsWith(QLatin1String("_2x")) && !name.endsWith(QLatin1String("_w")))
    m_group_image_names.insert(name, m_group_image_count - 1);
}

TznImages::TznImages() {
  for (int n = 1; n <= 58; ++n) {
    const QString name = QStringLiteral("anilogo") + two_digits(n);
    m_anilogo.add(name);
    m_anilogo_2x.add(name + QStringLiteral("_2x"));
  }

  // Fixed entries of the folder tree, then the icons a user can choose (66 to 80 are not
  // part of the set, so the first chosen icon has index 6 and icon 81 index 71).
  for (const char* fixed : {"new_sheet", "group_search", "group_all", "group_iocn_introduce", "group_trash", "group_inbox"})
    add_group_image(QString::fromLatin1(fixed));
  // Icon n has index n + 5 up to 65 and n - 10 from 81 on, so icon 65 is at 70 and icon 179 at
  // 169.
  for (int n = 1; n <= 179; ++n) {
    if (n >= 66 && n <= 80) continue;
    add_group_image(QStringLiteral("group_icon_") + two_digits(n));
  }

  const QString col = QStringLiteral("group_col"), exp = QStringLiteral("group_exp");
  add_set({col, exp}, {{&m_group_flags, ""}, {&m_group_flags_2x, "_2x"}, {&m_group_flags_w, "_w"}, {&m_group_flags_w_2x, "_w_2x"}});
  const QString cd = QStringLiteral("clouddownload");
  // Unlike the group arrays, the "_w" form shares the array here, at index 1.
  add_set({cd, cd + QStringLiteral("_w")}, {{&m_clouddownload, ""}, {&m_clouddownload_2x, "_2x"}});

  // Picture arrays: the light pictures, then their "_w" forms, and the same at twice the size.
  auto pair = [](TznLazyImageArray& plain, TznLazyImageArray& x2, const QStringList& names) {
    // With k names, the "_w" form of entry i is at i + k: among the five bullets "bullet_on" is 1
    // and "bullet_on_w" is 6.
    QStringList all = names;
    for (const QString& n : names) all << n + QStringLiteral("_w");
    for (const QString& n : all) {
      plain.add(n);
      x2.add(n + QStringLiteral("_2x"));
    }
  };
  pair(m_clouddownload_tiny, m_clouddownload_tiny_2x, {QStringLiteral("clouddownload_tiny")});
  pair(m_comments, m_comments_2x, {QStringLiteral("comments")});
  pair(m_bullets, m_bullets_2x,
       {QStringLiteral("bullet"), QStringLiteral("bullet_on"), QStringLiteral("bullet_folded"), QStringLiteral("bullet_folded_on"),
        QStringLiteral("bullet_foldable_on")});
  pair(m_mindmapbtn, m_mindmapbtn_2x, {QStringLiteral("mindmap_button"), QStringLiteral("mindmap_button_mouseon")});
  pair(m_mindmapstyles_sel, m_mindmapstyles_sel_2x, {QStringLiteral("mindmap_styles")});
  pair(m_mindmap_zooms, m_mindmap_zooms_2x, {QStringLiteral("zoom_in"), QStringLiteral("zoom_out")});
  pair(m_mindmap_save, m_mindmap_save_2x, {QStringLiteral("save_mindmap")});
  pair(m_search, m_search_2x, {QStringLiteral("search")});
}

// Takes the base name exactly as it was added, case included; "group_all" gives 2 and an unknown
// name -1.
int TznImages::get_group_image_idx(const QString& name) const { return m_group_image_names.value(name, -1); }

TznImages* images() {
  if (!g_images) g_images = new TznImages();
  return g_images;
}

// Pointers from images() and references from get() dangle after this. Resetting to null lets a
// later images() build a new set.
void free_images() {
  delete g_images;
  g_images = nullptr;
}
