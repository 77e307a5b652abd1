// The card list's commands and drag and drop: the context menu and its targets, moving sheets
// to the trash, putting them back, erasing them, revealing a sheet's folder, exports, the
// publishing and statistics windows, new sheets, the import of exchange files with the questions
// about sheets already in the library, and the steps of a drag of cards.
//
// Every command looks its sheets up again after a box, a dialog or a hand-off: a reload in the
// meantime frees the list's entries.
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "export/export_docx.h"
#include "export/export_image.h"
#include "export/export_markdown.h"
#include "export/export_pdf.h"
#include "export/vello_file.h"
#include "foundation/langres.h"
#include "foundation/thread.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"
#include "shell/instance_channel.h"
#include "shell/library/sheets_view.h"
#include "store/db.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/sync_requests.h"

namespace {

// The function-local static is built on first use, so the setter works whatever order the
// program's modules start in. Until a handler is installed it holds an empty std::function, and
// calling that would throw, which is why callers test it first.
std::function<void(const QStringList&, bool)>& statistics_handler() {
  static std::function<void(const QStringList&, bool)> h;
  return h;
}
// Looked up when the queued call runs, not when the command is chosen, so a handler installed or
// replaced in between is the one that gets the guids.
std::function<void(const QStringList&)>& publishing_handler() {
  static std::function<void(const QStringList&)> h;
  return h;
}

// Looks at the name alone and ignores case, so "A.VELLO" passes. Whether the content is an
// exchange file is decided later, when the import reads it.
bool ends_with_vello(const QString& file) { return file.endsWith(QStringLiteral(".vello"), Qt::CaseInsensitive); }

// The folder a file is saved into may not be a system folder.
bool save_folder_refused(const QString& folder) {
  // A true result means the user has already been told, so callers just return without a message
  // of their own.
  if (!is_system_folder(folder)) return false;
  show_msgbox(text_of("cannot_save"), text_of("menu_export"), TznMsgDlgType::error, {text_of("btn_ok")}, mbOK,
              msg_buttons({mbOK}));
  return true;
}

// These are positions in QMenu::actions(), which counts separators and the entry of the Export
// sub-menu as well. The gaps at 2, 4 and 6 are the separators, so create_sheets_menu must add its
// entries in exactly this order.
constexpr int kSheetMenuExport = 0;
constexpr int kSheetMenuPublishing = 1;
constexpr int kSheetMenuStatistics = 3;
constexpr int kSheetMenuReveal = 5;
constexpr int kSheetMenuTrash = 7;
constexpr int kSheetMenuPutback = 8;
constexpr int kSheetMenuErase = 9;
constexpr int kSheetMenuNewSheet = 10;
}  // namespace

namespace {
// Exporters still running when the card list goes away (a sign-out mid-export) report here
// and free themselves.
class TznDetachedExports : public IznExportDelegate {
 public:
  void export_finished(TznExport* exporter, bool) override {
    // The exporter is calling from its own code, so the delete waits for the event loop.
    QTimer::singleShot(0, [exporter] { delete exporter; });
  }
};
IznExportDelegate* detached_exports() {
  // One stateless object serves any number of exporters and outlives the card lists they came
  // from.
  static TznDetachedExports d;
  return &d;
}
}  // namespace

// What one import carries through its steps: a worker reads the files, the main thread asks about
// duplicates, a second worker writes. The closures share it by shared_ptr, so it survives the list
// being freed, and the steps run one after the other, so it needs no lock.
struct TznImportJob {
  QStringList files;
  QString group;  // the folder's id: a reload during the questions frees every entry
  int pos = -1;
  QStringList contents;
  QList<QPair<QString, bool>> duplicates;  // file, same version
  QStringList too_large;  // exchange files whose sheet is over the reader's cap
  bool failed = false;  // the store refused the new sheets; read on the main thread after the worker
  // Files this computer could not read (no room in the temporary folder), with the reason.
  QList<QPair<QString, QString>> unread;
  // Reads a file; a refusal that is not the file's fault is remembered for the user.
  bool read(const QString& file, bool check_exists, bool& exists, bool& same, QString& content) {
    QString reason;
    auto refusal = TznVelloFile::ImportRefusal::none;
    // On false, exists tells the caller whether the file was turned down as a sheet already in the
    // library. Both refusal lists can grow in either pass: the first on the worker, the second on
    // the main thread for duplicates the user wants.
    if (TznVelloFile::import_sheet_from(file, check_exists, exists, same, content, &reason, &refusal)) return true;
    if (refusal == TznVelloFile::ImportRefusal::too_large) too_large << file;
    if (refusal == TznVelloFile::ImportRefusal::no_room) unread.append({file, reason});
    return false;
  }
};

void set_statistics_handler(std::function<void(const QStringList&, bool)> handler) {
  statistics_handler() = std::move(handler);
}
void set_publishing_handler(std::function<void(const QStringList&)> handler) {
  publishing_handler() = std::move(handler);
}

// Builds only the skeleton, with empty captions; set_sheets_menu fills in texts and handlers by
// index. The sub-menu's entry is added first and so takes index 0.
QMenu* create_sheets_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QMenu* exp = menu->addMenu(QString());
  // Index 4 becomes the separator, matching the nullptr entries in the key and format tables of
  // set_sheets_menu. The casts to void give both branches of the conditional the same type.
  for (int i = 0; i < 6; ++i) i == 4 ? (void)exp->addSeparator() : (void)exp->addAction(QString());
  for (int i = 1; i <= 10; ++i) (i == 2 || i == 4 || i == 6) ? (void)menu->addSeparator() : (void)menu->addAction(QString());
  return menu;
}

// ---------------------------------------------------------------- context menu

void TznSheetsView::set_sheets_menu(QMenu* menu) {
  // Stores the menu and its entries by index, then sets captions and handlers. A null menu leaves
  // the cached lists empty, which makes popup_menu do nothing.
  m_menu = menu;
  m_menu_items.clear();
  m_export_items.clear();
  if (!menu) return;
  m_menu_items = menu->actions();
  // The constants reach index 10, so a shorter menu is left without handlers; popup_menu makes the
  // same test before it shows anything.
  if (m_menu_items.size() < 11) return;
  QMenu* exp = m_menu_items[kSheetMenuExport]->menu();
  if (exp) m_export_items = exp->actions();
  menu_utils()->init_menu(menu);
  auto caption = [](const char* key, bool dots) -> QString { return text_of(key) + (dots ? QStringLiteral("...") : QString()); };
  menu_utils()->init_menuitem(m_menu_items[kSheetMenuExport], caption("menu_export", false));
  const char* const export_keys[] = {"menu_exportimg", "menu_exportpdf", "menu_exportdocx", "menu_exportmd", nullptr,
                                     "menu_exportvello"};
  const char* const formats[] = {"jpg", "pdf", "docx", "md", nullptr, "vello"};
  // The window hands the menu over again when the language changes: one handler per item.
  for (QAction* a : std::as_const(m_menu_items)) QObject::disconnect(a, &QAction::triggered, this, nullptr);
  // Without this a menu handed over twice would run each export twice for one click.
  for (QAction* a : std::as_const(m_export_items)) QObject::disconnect(a, &QAction::triggered, this, nullptr);
  for (int i = 0; i < m_export_items.size() && i < 6; ++i) {
    if (!export_keys[i]) continue;
    menu_utils()->init_menuitem(m_export_items[i], caption(export_keys[i], true));
    const QString format = QString::fromLatin1(formats[i]);
    // The targets are worked out when the item is triggered, not when the handler is connected, so
    // they follow the current selection and the last right-clicked card.
    QObject::connect(m_export_items[i], &QAction::triggered, this,
                     [this, format] { run_export(target_sheets(true), format); });
  }
  struct Item {
    int index;
    const char* key;
    bool dots;
  };
  const Item items[] = {{kSheetMenuPublishing, "menu_publishing", true}, {kSheetMenuStatistics, "menu_statistics", false},
                        {kSheetMenuReveal, "reveal_in_folder", false},   {kSheetMenuTrash, "menu_trash", false},
                        {kSheetMenuPutback, "menu_put_back", false},     {kSheetMenuErase, "menu_erase", true},
                        {kSheetMenuNewSheet, "menu_new_sheet", false}};
  for (const Item& it : items) menu_utils()->init_menuitem(m_menu_items[it.index], caption(it.key, it.dots));
  // Using the list as the context object ends these connections when the list is destroyed, so a
  // menu that lives longer can't call into it.
  auto on = [this](int index, std::function<void()> fn) {
    QObject::connect(m_menu_items[index], &QAction::triggered, this, std::move(fn));
  };
  on(kSheetMenuPublishing, [this] {
    const QStringList t = target_sheets(true);
    if (t.isEmpty()) return;
    // The editor's text is saved before the handler is queued, so the publishing dialogs work on
    // the current content. The queued call carries guids rather than sheet pointers, which a
    // reload in between could free.
    sheet_model()->save_editing_sheet();
    QTimer::singleShot(0, this, [t] {
      if (publishing_handler()) publishing_handler()(t);
    });
  });
  on(kSheetMenuStatistics, [this] { show_statistics(target_sheets(true), true); });
  on(kSheetMenuReveal, [this] { reveal_in_folder(target_sheets(true)); });
  on(kSheetMenuTrash, [this] { trash_sheets(target_sheets(true)); });
  on(kSheetMenuPutback, [this] { putback_sheets(target_sheets(true)); });
  on(kSheetMenuErase, [this] { erase_sheets(target_sheets(true)); });
  on(kSheetMenuNewSheet, [this] { new_sheet(); });
  menu_utils()->register_menu_callback(menu, this, [this] { menu_closed(); });
}

// A right-click inside the selection applies to the whole selection, one outside it to that card
// alone. With A, B and C selected, a right-click on B yields A, B, C in display order, while one
// on D yields only D and leaves the selection as it was. The result also replaces the marks in
// m_apply_sheets.
QStringList TznSheetsView::target_sheets(bool with_right_click) {
  QStringList out;
  if (with_right_click) {
    // The right-clicked card is held by id and may have vanished in a reload. The old marks are
    // cleared too, so no card stays marked for a command that has no target.
    if (m_right_clicked_sheet.isEmpty() || !card_by_guid(m_right_clicked_sheet)) {
      m_apply_sheets.clear();
      return out;
    }
    out = is_selected(m_right_clicked_sheet) ? selected_guids() : QStringList{m_right_clicked_sheet};
  } else {
    out = selected_guids();
  }
  m_apply_sheets.clear();
  for (int i = 0; i < out.size(); ++i) m_apply_sheets.insert(out[i], i);
  if (with_right_click) update();
  return out;
}

void TznSheetsView::popup_menu(QPoint global) {
  if (!m_menu || m_menu_items.size() < 11) return;
  // Set before menu_popup, whose call to target_sheets asks for the repaint that shows the marks.
  // QMenu::popup returns at once, so the flag is taken back in menu_closed rather than here.
  m_draw_apply = true;
  menu_popup();
  menu_utils()->popup_menu(m_menu);
  m_menu->popup(global);
}

// Hides every entry, separators included, and then shows just those that fit the targets. It must
// run before the menu opens, since it also sets the marks for the affected cards.
void TznSheetsView::menu_popup() {
  const QStringList targets = target_sheets(true);
  for (QAction* a : std::as_const(m_menu_items)) a->setVisible(false);
  auto show = [this](int index) { m_menu_items[index]->setVisible(true); };
  const QStringList groups = sheet_model()->cur_groups();
  const bool one_group = groups.size() == 1;
  // With no card under the click only New Sheet can apply, and only when a single folder is shown
  // that can take a sheet: not All, Search, Introduction, the trash or a folder inside it.
  if (targets.isEmpty()) {
    if (one_group) {
      const QString g = groups.first();
      if (g != GROUP_ALL && g != GROUP_TRASH && g != GROUP_INTRODUCTION && g != GROUP_SEARCH &&
          !group_tree()->is_trash_group(g))
        show(kSheetMenuNewSheet);
    }
    return;
  }
  // When owned comes back true the sheet was made for this call and must be deleted here. Its
  // folder id is therefore copied out before the delete.
  bool owned = false;
  TznSheet* first = sheet_model()->sheet_by_guid(targets.first(), true, &owned);
  const QString parent = first ? first->group() : QString();
  if (owned) delete first;
  // The first target decides for all of them: in the trash the menu offers Put Back and Erase,
  // elsewhere the usual commands. A sheet that can't be found has an empty parent and takes the
  // second branch.
  if (!parent.isEmpty() && group_tree()->is_trash_group(parent)) {
    show(kSheetMenuPutback);
    show(kSheetMenuErase);
  } else {
    show(kSheetMenuExport);
    show(kSheetMenuPublishing);
    show(kSheetMenuStatistics);
    // Guide sheets can't be trashed; trash_sheets skips them as well, which covers the rest of a
    // mixed selection.
    if (!TznSheets::is_guide_sheet(targets.first())) show(kSheetMenuTrash);
  }
  // Only All and Search gather sheets from different folders, so only there is the sheet's own
  // folder worth opening. The single target matches the test at the start of reveal_in_folder.
  if (one_group && (groups.first() == GROUP_ALL || groups.first() == GROUP_SEARCH) && targets.size() == 1)
    show(kSheetMenuReveal);
}

void TznSheetsView::menu_closed() {
  // Also runs when the menu is dismissed without a choice, so the target marks go away in either
  // case.
  m_draw_apply = false;
  update();
}

// ---------------------------------------------------------------- trash, put back, erase

void TznSheetsView::del_sheet() { trash_sheets(target_sheets(false)); }

void TznSheetsView::trash_sheets(const QStringList& targets) {
  if (targets.isEmpty()) return;
  QList<TznSheet*> sheets;
  // Guids are turned into sheets only now. Guide sheets and ids that no longer resolve drop out,
  // and if nothing is left neither the store nor the sync is touched.
  for (const QString& g : targets) {
    if (TznSheets::is_guide_sheet(g)) continue;
    if (TznSheet* s = sheet_model()->sheet_by_guid(g)) sheets << s;
  }
  if (sheets.isEmpty()) return;
  sheet_model()->trash_sheets(sheets);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
}

// Hands over guids, not sheet pointers, and asks for a sync only after the model has made the
// change.
void TznSheetsView::putback_sheets(const QStringList& targets) {
  if (targets.isEmpty()) return;
  sheet_model()->putback_sheets(targets);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
}

// Nothing is deleted unless the user answers Yes; closing the box any other way counts as a
// refusal. The targets are guids, so a reload behind the open box does no harm to them.
void TznSheetsView::erase_sheets(const QStringList& targets) {
  if (targets.isEmpty()) return;
  const int r = show_msgbox(text_of(targets.size() == 1 ? "erase_sheet_warning" : "erase_sheet_warnings"),
                            text_of("menu_erase"), TznMsgDlgType::warning,
                            {text_of("erase_confirm"), text_of("btn_cancel")}, mbCancel, msg_buttons({mbYes, mbCancel}));
  if (r != mrYes) return;
  sheet_model()->delete_sheets(targets);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
}

// Works through the store: it writes which folder and which sheet should be selected, then lets
// the tree reload and pick that up. It takes exactly one target, since a sheet has one folder to
// show.
void TznSheetsView::reveal_in_folder(const QStringList& targets) {
  if (targets.size() != 1) return;
  sheet_model()->announce_switch();  // the folder opens once the tree has loaded again
  bool owned = false;
  TznSheet* s = sheet_model()->sheet_by_guid(targets.first(), true, &owned);
  if (!s) return;
  // Both ids are copied before the sheet may be deleted, because everything below needs them.
  const QString guid = s->guid();
  const QString group = s->group();
  if (owned) delete s;
  // The stored selection is cleared first, so the revealed folder ends up as the only one
  // selected.
  db()->deselect_all_groups();
  // Inbox and Trash keep their selected state and current sheet under named info entries, whereas
  // an ordinary folder keeps them in its own group record.
  if (group == GROUP_INBOX) {
    db()->save_info(QStringLiteral("sel_inbox"), true);
    db()->save_info(QStringLiteral("sheet_inbox"), guid);
  } else if (group == GROUP_TRASH) {
    db()->save_info(QStringLiteral("sel_trash"), true);
    db()->save_info(QStringLiteral("sheet_trash"), guid);
  } else {
    db()->update_group_selected(group, true);
    db()->update_group_cur_sheet(group, guid);
  }
  // Has to come last: a reload before the writes above would bring back the old selection.
  group_tree()->reload_groups();
}

// ---------------------------------------------------------------- new sheet, statistics, publishing

void TznSheetsView::new_sheet() {
  // Ignores a second request that arrives while the first is still creating its sheet, for example
  // through events handled inside the model call.
  if (m_newing_sheet) return;
  m_newing_sheet = true;
  const QStringList sel = target_sheets(false);
  // The last selected card in display order serves as the reference for the new sheet. With
  // nothing selected the model gets a null reference.
  TznSheet* ref = sel.isEmpty() ? nullptr : sheet_model()->sheet_by_guid(sel.last());
  sheet_model()->new_sheet_with_selected_sheet(ref, QString());
  request_sync(&IznSyncRequests::set_need_sync_single_sheet);
  m_newing_sheet = false;
}

void TznSheetsView::statistics() { show_statistics(target_sheets(false), false); }

void TznSheetsView::show_statistics(const QStringList& targets, bool from_context_menu) {
  // An empty target list is passed on as it is, unlike in publishing; the handler has to cope with
  // it.
  if (statistics_handler()) statistics_handler()(targets, from_context_menu);
}

void TznSheetsView::publishing() {
  // The main menu's way in: the targets are the selected cards, whatever was last right-clicked.
  const QStringList t = target_sheets(false);
  if (t.isEmpty()) return;
  sheet_model()->save_editing_sheet();
  QTimer::singleShot(0, this, [t] {
    if (publishing_handler()) publishing_handler()(t);
  });
}

// ---------------------------------------------------------------- export

void TznSheetsView::export_sheets(const QString& format) { run_export(target_sheets(false), format); }

// Saves the editor's text first, then does the rest from the event loop, so the menu's signal has
// returned before a modal dialog opens. If the list is destroyed before that, the queued call is
// dropped with it.
void TznSheetsView::run_export(const QStringList& targets, const QString& format) {
  if (targets.isEmpty()) return;
  sheet_model()->save_editing_sheet();
  QTimer::singleShot(0, this, [this, targets, format] {
    // The dialogs are modal: the list may be freed while one is open (a sign-out). Only what
    // was gathered before it is used after it.
    const QPointer<TznSheetsView> alive(this);
    // Everything but a set of exchange files goes into one file: three sheets as "pdf" make a
    // single document from their joined content, while three as "vello" go into a folder the user
    // picks.
    if (format != QLatin1String("vello") || targets.size() == 1) {
      // Gathered before the dialog opens, because the list and the store may have changed by the
      // time it closes.
      const QString content = sheet_model()->get_sheets_content(targets);
      const QString title = TznSheets::get_title_of_sheet_content(content);
      static const QHash<QString, const char*> filters = {{QStringLiteral("jpg"), "export_image_filter"},
                                                          {QStringLiteral("pdf"), "export_pdf_filter"},
                                                          {QStringLiteral("docx"), "export_docx_filter"},
                                                          {QStringLiteral("md"), "export_md_filter"},
                                                          {QStringLiteral("vello"), "export_vello_filter"}};
      // Stops unknown formats here, which is what lets the last else further down stand for
      // Markdown.
      if (!filters.contains(format)) return;
      TznFileDialogRequest r;
      // The title may hold characters a file name can't, so it is cleaned before the suffix is
      // added: "Notes" as "pdf" is suggested as "Notes.pdf".
      r.file_name = sanitize_file_name(title) + QLatin1Char('.') + format;
      r.default_suffix = format;
      r.filter = text_of(filters.value(format));
      const QString file = get_save_file_name(r, window());
      // An empty name means the dialog was cancelled. save_folder_refused has shown its own
      // message by the time it returns true.
      if (file.isEmpty() || save_folder_refused(QFileInfo(file).absolutePath())) return;
      if (format == QLatin1String("vello")) {
        // The export itself doesn't need the list, but the failure message does, as its timer is
        // bound to it; hence the test of alive.
        if (!TznVelloFile::export_single_sheet(targets.first(), file) && alive) tell_export_failed(file, QString());
        return;
      }
      std::unique_ptr<TznExport> exporter;
      if (format == QLatin1String("jpg")) exporter = std::make_unique<TznExportImage>();
      else if (format == QLatin1String("pdf")) exporter = std::make_unique<TznExportPDF>();
      else if (format == QLatin1String("docx")) exporter = std::make_unique<TznExportDocX>();
      else exporter = std::make_unique<TznExportMarkdown>();
      // Ownership moves away in both branches below, so the pointer needed to start the export is
      // kept here.
      TznExport* raw = exporter.get();
      if (alive) {
        // The delegate and the entry in m_exporters must be in place before export_content runs,
        // since export_finished looks the exporter up there in order to free it.
        exporter->set_delegate(this);
        m_exporters.push_back(std::move(exporter));
      } else {
        // The file was chosen: it is written, and the exporter frees itself when done.
        exporter->set_delegate(detached_exports());
        (void)exporter.release();
      }
      // Even if the exporter reports completion from inside this call, raw stays valid until it
      // returns, because both delegates put off the delete to the event loop.
      raw->export_content(content, file);
      return;
    }
    QString folder = get_documents_folder();
    if (!browse_for_folder(text_of("save_to"), folder, window())) return;
    if (save_folder_refused(folder)) return;
    if (!TznVelloFile::export_sheets(targets, folder) && alive) tell_export_failed(folder, QString());
  });
}

void TznSheetsView::detach_exporters() {
  // Each running exporter is pointed at the detached delegate and then released, so clearing the
  // vector doesn't destroy it in the middle of a write. From then on it is freed when it reports
  // that it has finished.
  for (auto& e : m_exporters) {
    e->set_delegate(detached_exports());
    (void)e.release();
  }
  m_exporters.clear();
}

void TznSheetsView::tell_export_failed(const QString& target, const QString& reason) {
  // Queued: an exporter may report from inside its own call stack.
  QTimer::singleShot(0, this, [target, reason] {
    // The exporter's reason, if there is one, follows after a blank line. Target and reason are
    // captured by value, as the exporter may be gone when the box opens.
    QString text = format_text(text_of("export_failed"), {QDir::toNativeSeparators(target)});
    if (!reason.isEmpty()) text += QStringLiteral("\n\n") + reason;
    show_msgbox(text, text_of("menu_export"), TznMsgDlgType::error, {text_of("btn_ok")}, mbOK, msg_buttons({mbOK}));
  });
}

void TznSheetsView::export_finished(TznExport* exporter, bool target_exists) {
  // A write that did not complete (a full disk) is no export, and the user hears of it.
  if (!target_exists || !exporter->last_error().isEmpty())
    tell_export_failed(exporter->target_file(), exporter->last_error());
  for (auto it = m_exporters.begin(); it != m_exporters.end(); ++it)
    if (it->get() == exporter) {
      // The exporter may still be on its own stack: free it after it has returned.
      TznExport* e = it->release();
      // Only an empty slot is left after the release. Erasing it invalidates the iterator, so the
      // loop has to be left straight away.
      m_exporters.erase(it);
      // No context object is given, so the exporter is deleted even if the list itself goes away
      // first.
      QTimer::singleShot(0, [e] { delete e; });
      return;
    }
}

// ---------------------------------------------------------------- import

void TznSheetsView::import_vello() {
  TznFileDialogRequest r;
  r.default_suffix = QStringLiteral("vello");
  r.filter = text_of("export_vello_filter");
  r.multi = true;
  const QStringList files = get_open_file_names(r, window());
  // Cancelling the dialog yields no files. The empty folder and -1 mean the sheets go where a new
  // sheet would, with no particular position.
  if (!files.isEmpty()) import_vello_sheets(files, QString(), -1);
}

void TznSheetsView::import_vello_files(const QStringList& files, const QString& to_group) {
  // A folder that is unknown at the start stops the import. One that disappears later, while
  // questions are open, is replaced by the default place in import_contents.
  if (!group_tree()->get_group_by_guid(to_group)) return;
  import_vello_sheets(files, to_group, -1);
}

void TznSheetsView::check_for_openfiles(const QString& filenames) {
  // Files handed over while others still wait are added to them.
  for (const QString& f : decode_open_file_list(filenames))
    if (!f.isEmpty()) m_openfiles << f;
  // Before the controls are loaded the files just stay in m_openfiles.
  if (control_loaded()) import_waiting_files();
}

void TznSheetsView::import_waiting_files() {
  // The waiting list is copied and emptied before the import starts, so a further hand-over can't
  // import the same files twice.
  const QStringList files = m_openfiles;
  m_openfiles.clear();
  if (!files.isEmpty()) import_vello_sheets(files, QString(), -1);
}

// Starts the import: a worker reads and sorts the files, settle_duplicates then asks its questions
// on the main thread, and import_contents writes the result on another worker. The reading closure
// holds only the job, never the list.
void TznSheetsView::import_vello_sheets(const QStringList& files, const QString& group, int pos) {
  if (files.isEmpty()) return;
  auto job = std::make_shared<TznImportJob>();
  job->files = files;
  job->group = group;
  job->pos = pos;
  // Keeps importing() true across all steps. The count goes down in import_contents if there is
  // nothing to write, otherwise when the writing worker has finished.
  ++m_import_jobs;
  TznThread::execute_in_thread(
      [job] {
        for (const QString& f : std::as_const(job->files)) {
          // Reset for each file, so a duplicate found earlier can't make an unreadable file look
          // like one.
          bool exists = false, same = false;
          QString content;
          // An unsound file is skipped like any file that is no exchange file; a sheet too large
          // to read, or one this computer had no room to read, is named to the user.
          if (job->read(f, true, exists, same, content)) job->contents << content;
          else if (exists) job->duplicates.append({f, same});
        }
      },
      [this, job] { settle_duplicates(job); }, this);
}

void TznSheetsView::settle_duplicates(const std::shared_ptr<TznImportJob>& job) {
  // The questions are modal boxes: the list may be freed while one is open (a sign-out, which
  // also empties the store). Then the import stops: its sheets must not land in the emptied
  // library.
  const QPointer<TznSheetsView> alive(this);
  if (!job->too_large.isEmpty()) {
    QStringList names;
    for (const QString& f : std::as_const(job->too_large)) names << QFileInfo(f).fileName();
    show_msgbox(format_text(text_of("import_too_large"), {names.join(QStringLiteral(", "))}), text_of("menu_import"),
                TznMsgDlgType::warning, {text_of("btn_ok")}, mbOK, msg_buttons({mbOK}));
    if (!alive) return;
  }
  // Stays at ask until the box is ticked. With three duplicates, Yes with the tick on the first
  // sets all, and the other two are read without a question; No with the tick sets none and skips
  // them.
  enum { ask, all, none } mode = ask;
  // The second reading turns the existence check off, so a sheet already in the library is now
  // accepted and joins the contents to be written.
  auto read_again = [&job](const QString& file) {
    bool exists = false, same = false;
    QString content;
    if (job->read(file, false, exists, same, content)) job->contents << content;
  };
  for (int i = 0; i < job->duplicates.size(); ++i) {
    // These refer into the job's list, which must not change during the loop; reading again adds
    // to the contents and the refusal lists but never to duplicates.
    const auto& [file, same] = job->duplicates[i];
    if (mode == none) continue;
    if (mode == all) {
      read_again(file);
      continue;
    }
    bool checked = false;
    // The "apply to all" choice is offered only if another duplicate follows: with two, i = 0
    // gives 1 < 2 and shows it, i = 1 gives 2 < 2 and leaves its text empty.
    const bool more = i + 1 < job->duplicates.size();
    const QString text = format_text(text_of(same ? "import_dup" : "import_old"), {QFileInfo(file).fileName()});
    const int r = show_msgbox_apply_to_all(text, text_of("menu_import"), TznMsgDlgType::warning, checked,
                                           more ? text_of("import_apply_to_all") : QString(),
                                           {text_of("import_yes"), text_of("import_no")}, mbYes,
                                           msg_buttons({mbYes, mbNo}));
    if (!alive) return;
    if (r == mrYes) read_again(file);
    if (checked) mode = r == mrYes ? all : none;
  }
  import_contents(job);
}

// Runs on the main thread once all questions are answered, and reports unreadable files here
// because a second reading may have added to them.
void TznSheetsView::import_contents(const std::shared_ptr<TznImportJob>& job) {
  if (!job->unread.isEmpty()) {
    // Sound files this computer could not read: the user hears which and why (the rest goes on).
    QStringList lines;
    for (const auto& [file, reason] : std::as_const(job->unread))
      lines << QFileInfo(file).fileName() + QStringLiteral(": ") + reason;
    const QString text = format_text(text_of("import_not_read"), {lines.join(QLatin1Char('\n'))});
    // Queued, so the write below starts without waiting for the user to close the box.
    QTimer::singleShot(0, this, [text] {
      show_msgbox(text, text_of("menu_import"), TznMsgDlgType::error, {text_of("btn_ok")}, mbOK, msg_buttons({mbOK}));
    });
  }
  // No second worker will run, so the import is counted as finished here.
  if (job->contents.isEmpty()) {
    --m_import_jobs;
    return;
  }
  // A folder gone during the questions: the sheets go where a new sheet would.
  if (!job->group.isEmpty() && !group_tree()->get_group_by_guid(job->group)) job->group.clear();
  // Where the sheets go is read from the models here, on the main thread; the worker only writes.
  const TznSheets::ImportTarget target = sheet_model()->import_target(job->group);
  TznThread::execute_in_thread(
      [job, target] {
        try {
          sheet_model()->import_sheets(job->contents, target, job->pos);
        } catch (const std::exception& e) {
          // The exception is caught on the worker and turned into a flag, since a message box
          // belongs on the main thread.
          qWarning("import: the store refused the sheets: %s", e.what());
          job->failed = true;
        }
        request_sync(&IznSyncRequests::set_need_sync_single_sheet);
        request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
      },
      [this, job] {
        // Lowered before the box opens, so importing() no longer reports this job while the user
        // reads the message.
        --m_import_jobs;
        if (job->failed)
          show_msgbox(text_of("import_failed"), text_of("menu_import"), TznMsgDlgType::error, {text_of("btn_ok")},
                      mbOK, msg_buttons({mbOK}));
      },
      this);
}

// ---------------------------------------------------------------- drag and drop

bool TznSheetsView::is_manual_folder() const {
  // Cards can be placed by hand only when a single folder is shown and its sort type is 0.
  // drag_over, drop and drop_files all rely on this test.
  const QStringList groups = sheet_model()->cur_groups();
  if (groups.size() != 1 || groups.first() == GROUP_INTRODUCTION) return false;
  return group_tree()->get_group_sort_type_by_guid(groups.first()) == 0;
}

void TznSheetsView::start_dragging(const QString& guid) {
  m_dragging_sheets.clear();
  // Dragging a selected card takes the whole selection along; dragging any other card takes just
  // that one. The cards are kept by guid, so a reload during the drag leaves the set intact.
  const QStringList set = is_selected(guid) ? selected_guids() : QStringList{guid};
  for (int i = 0; i < set.size(); ++i) m_dragging_sheets.insert(set[i], i);
  m_dragging_started = true;
  // Every move and the release come here, wherever the pointer goes, until the drag ends.
  grabMouse();
  update();
  if (m_delegate) m_delegate->sheets_view_drag_started();
}

bool TznSheetsView::dragging_sheets_can_be_moved() const {
  // One sheet that isn't a guide is enough, because dropping_sheets leaves the guide sheets
  // behind.
  for (auto it = m_dragging_sheets.begin(); it != m_dragging_sheets.end(); ++it)
    if (!TznSheets::is_guide_sheet(it.key())) return true;
  return false;
}

QStringList TznSheetsView::dropping_sheets() const {
  QStringList out;
  // Walks the cards rather than the hash, which has no order of its own, so the moved sheets keep
  // the order they have on screen.
  for (const TznSheetsViewSheet* c : m_sheet_ptrs)
    if (m_dragging_sheets.contains(c->guid) && !TznSheets::is_guide_sheet(c->guid)) out << c->guid;
  return out;
}

// Returns the index to insert at. A card with top 100 and height 80 has its bottom at 179 and its
// centre at 139; if scale(10) is 10, y from 90 to 138 gives its own index i and y from 139 to 179
// gives i + 1.
int TznSheetsView::drop_position(int y) const {
  for (int i = 0; i < m_sheet_ptrs.size(); ++i) {
    const TznSheetsViewSheet* c = m_sheet_ptrs[i];
    // A card whose rectangle isn't valid has no known place on screen and can't be a target.
    if (!c->rect_valid) continue;
    if (y >= c->rect.top() - scale(10) && y <= c->rect.bottom()) return y >= c->rect.center().y() ? i + 1 : i;
  }
  // The point lies on no card, for instance in the space below the last one; drop then moves
  // nothing.
  return -1;
}

bool TznSheetsView::drag_over(QPoint local) {
  if (!is_manual_folder()) {
    // Repaints only if a drop mark was showing, as this runs for each move of the pointer.
    if (m_dragging_over_y != -1) {
      m_dragging_over_y = -1;
      update();
    }
    if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
    return false;
  }
  m_dragging_over_y = local.y();
  if (!m_dragging_scroll_timer) {
    m_dragging_scroll_timer = new TznUiTimer(this, 100);
    m_dragging_scroll_timer->set_on_timer([this] { drag_scroll_tick(); });
  }
  // With a height of 600 and scale(25) equal to 25, scrolling runs for y up to 25 and from 575 on.
  // A timer is used because a pointer held still at the edge sends no more moves.
  const bool near_edge = local.y() <= scale(25) || local.y() >= height() - scale(25);
  m_dragging_scroll_timer->set_enabled(near_edge);
  update();
  return true;
}

void TznSheetsView::drag_scroll_tick() {
  // The timer can fire once more after the drag has ended or left the list, which is recognised by
  // the cleared flag or the negative position.
  if (!m_dragging_started || m_dragging_over_y < 0) {
    if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
    return;
  }
  if (m_dragging_over_y <= scale(25)) set_top_offset(top_offset() - wheel_step());
  else if (m_dragging_over_y >= height() - scale(25)) set_top_offset(top_offset() + wheel_step());
  else if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
}

// Returns true only if sheets were moved. It must be called before end_dragging, which empties the
// set that dropping_sheets reads. The position counts the cards as displayed, the dragged ones
// included.
bool TznSheetsView::drop(QPoint local) {
  if (!is_manual_folder()) return false;
  const int pos = drop_position(local.y());
  if (pos < 0) return false;
  const QStringList guids = dropping_sheets();
  if (guids.isEmpty()) return false;
  sheet_model()->move_sheets(guids, pos);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  return true;
}

void TznSheetsView::drag_leave() {
  // Only the drop mark and the scrolling stop here. The dragged set and the mouse grab remain, so
  // the drag goes on if the pointer comes back.
  m_dragging_over_y = -1;
  if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
  update();
}

void TznSheetsView::end_dragging() {
  // Full clean-up for a drag, whether or not it ended in a drop. The delegate is told last, when
  // dragging_started() is already false.
  if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
  m_dragging_over_y = -1;
  m_dragging_sheets.clear();
  m_dragging_started = false;
  m_left_down = false;
  // Another widget may have taken the grab in the meantime, so it is given back only if this list
  // still holds it.
  if (QWidget::mouseGrabber() == this) releaseMouse();
  update();
  if (m_delegate) m_delegate->sheets_view_drag_ended();
}

void TznSheetsView::drop_files(const QStringList& files, QPoint local) {
  m_dragging_over_y = -1;
  update();
  QStringList vello;
  for (const QString& f : files)
    if (ends_with_vello(f)) vello << f;
  if (vello.isEmpty()) return;
  // A position counts only in a manually sorted folder. A point that hits no card gives -1 there
  // too, so the files are still imported, just without a set place.
  const int pos = is_manual_folder() ? drop_position(local.y()) : -1;
  import_vello_sheets(vello, QString(), pos);
}

// Qt sends drag and drop events only to widgets that have this switched on.
void TznSheetsView::bind_drop_target() { setAcceptDrops(true); }
