#include "common/sample_library.h"

#include <gtest/gtest.h>

#include <QFile>

#include "common/test_support.h"
#include "store/db.h"
#include "store/user_mgr.h"

namespace testsupport {

namespace {

struct Folder {
  QStringList f;  // guid, parent, rank, sort, selected, expanded, create, icon, title
};
struct Sheet {
  QString guid, folder, rank, create, update, content;
};

}  // namespace

QString sample_library_path() { return source_dir() + QStringLiteral("/tests/fixtures/sample_library.txt"); }

namespace {

void parse(SampleLibrary& lib, QList<Folder>* folders, QList<Sheet>* sheets, QList<QStringList>* infos) {
  QFile file(sample_library_path());
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << sample_library_path().toStdString();
    return;
  }
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char('\t'));
    const QString kind = f.value(0);
    if (kind == QLatin1String("user") && f.size() == 3) {
      lib.user_name = f[1];
      lib.token = f[2];
    } else if (kind == QLatin1String("info") && f.size() == 3) {
      if (infos) infos->append(f.mid(1));
    } else if (kind == QLatin1String("folder") && f.size() == 10) {
      lib.folder_ids.append(f[1]);
      if (folders) folders->append({f.mid(1)});
    } else if (kind == QLatin1String("sheet") && f.size() == 6) {
      Sheet s{f[1], f[2], f[3], f[4], f[5], {}};
      QStringList body;
      for (++i; i < lines.size() && lines[i] != QLatin1String("."); ++i) body.append(lines[i]);
      s.content = body.join(QLatin1Char('\n'));
      lib.sheet_ids.append(s.guid);
      lib.contents.insert(s.guid, s.content);
      if (sheets) sheets->append(s);
    } else if (kind == QLatin1String("select") && f.size() == 3) {
      lib.selected_folder = f[1];
      lib.selected_sheet = f[2];
    } else {
      ADD_FAILURE() << "malformed sample library line " << i + 1 << ": " << line.toStdString();
    }
  }
}

}  // namespace

SampleLibrary read_sample_library() {
  SampleLibrary lib;
  parse(lib, nullptr, nullptr, nullptr);
  return lib;
}

SampleLibrary load_sample_library() {
  SampleLibrary lib;
  QList<Folder> folders;
  QList<Sheet> sheets;
  QList<QStringList> infos;
  parse(lib, &folders, &sheets, &infos);
  TznDB* store = db();
  store->query(QStringLiteral("DELETE FROM groups"));
  store->query(QStringLiteral("DELETE FROM sheets"));
  for (const Folder& fo : folders) {
    const QStringList& f = fo.f;
    const QString parent = f[1] == QLatin1String("-") ? QString() : f[1];
    const QString original = parent == QLatin1String("1") ? QString() : parent;
    store->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, "
                                "original_rank, can_delete, create_time, update_time, expanded, selected, icon, need_sync, "
                                "usn, cur_sheet) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 0, 1, ?)"),
                 {f[0], parent, original, f[8], f[3], f[2], f[2], f[6], f[6], f[5], f[4], f[7],
                  f[0] == lib.selected_folder ? lib.selected_sheet : QString()});
  }
  for (const Sheet& s : sheets) {
    const QString original = s.folder == QLatin1String("1") ? QStringLiteral("0") : s.folder;
    store->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                                "update_time, need_sync, need_sync_content, content, version, version_content, pos, "
                                "scroll_pos) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 1, 1, 0, 0)"),
                 {s.guid, s.folder, original, s.rank, s.rank, s.create, s.update, s.content});
  }
  for (const QStringList& kv : infos) store->save_info(kv[0], kv[1]);
  if (!lib.token.isEmpty()) {
    user_mgr()->save_token(lib.token);
    user_mgr()->save_name(lib.user_name);
  }
  return lib;
}

}  // namespace testsupport
