// The system's message box: every question and notice goes through show_msgbox. Prompts,
// captions and check-box texts are plain text (they may hold outside file names).
//
// Tests install a responder: the box is built and laid out but not shown, the responder gets
// the question and gives the answer.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "foundation/ui/base_form.h"

class QLabel;
class TznCheckBox;

enum class TznMsgDlgType { warning, error, information, confirmation, custom };

// The twelve standard buttons in the order in which a box walks them.
enum TznMsgDlgBtn : int {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose,
};
using TznMsgDlgButtons = unsigned;
constexpr TznMsgDlgButtons msg_buttons(std::initializer_list<TznMsgDlgBtn> list) {
  TznMsgDlgButtons set = 0;
  for (TznMsgDlgBtn b : list) set |= 1u << b;
  return set;
}

// The modal result of each standard button (Help gives none).
int msgbox_button_result(TznMsgDlgBtn button);
// "MSG_WARNING", "MSG_ERROR" or "MSG_INFO" (information and confirmation); empty for custom.
QString msgbox_icon_name(TznMsgDlgType type);

class TMsgBoxForm : public TznBaseForm {
  Q_OBJECT
 public:
  void create_buttons(TznMsgDlgButtons buttons, TznMsgDlgBtn default_button, const QStringList& custom_captions);
  void create_apply_to_all(const QString& caption);
  void set_prompt(const QString& text);
  void set_icon(const QString& name);

  QLabel* lbl_prompt() const { return m_lbl_prompt; }
  QLabel* image1() const { return m_image1; }
  TznCheckBox* check_box() const { return m_cb; }
  const QList<TznButton*>& box_buttons() const { return m_box_buttons; }
  bool has_icon() const { return !m_icon_name.isEmpty(); }

  void do_ppi_changed() override;

 protected:
  TMsgBoxForm();
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  void showEvent(QShowEvent* e) override;

  QLabel* m_lbl_prompt = nullptr;
  QLabel* m_image1 = nullptr;
  QString m_icon_name;
  QList<TznButton*> m_box_buttons;
  TznCheckBox* m_cb = nullptr;
};

int show_msgbox(const QString& text, const QString& caption, TznMsgDlgType dialog_type,
                const QStringList& custom_captions, TznMsgDlgBtn default_button, TznMsgDlgButtons buttons);
int show_msgbox_apply_to_all(const QString& text, const QString& caption, TznMsgDlgType dialog_type, bool& checked,
                             const QString& apply_to_all_caption, const QStringList& custom_captions,
                             TznMsgDlgBtn default_button, TznMsgDlgButtons buttons);

// Builds the box of a question, laid out and not shown; the caller owns it.
TMsgBoxForm* build_msgbox(const QString& text, const QString& caption, TznMsgDlgType dialog_type,
                          const QString& apply_to_all_caption, const QStringList& custom_captions,
                          TznMsgDlgBtn default_button, TznMsgDlgButtons buttons);

// What a responder sees of a box.
struct TznMsgBoxQuestion {
  QString text;
  QString caption;
  TznMsgDlgType type = TznMsgDlgType::custom;
  QStringList button_captions;  // as made, in order
  QList<int> button_results;    // the modal result of each button
  int default_result = mrNone;  // of the default button, mrNone without one
  int cancel_result = mrNone;   // of the cancel button, mrNone without one
  QString check_caption;        // empty without a check box
};
struct TznMsgBoxAnswer {
  int result = mrCancel;
  bool checked = false;
};
using TznMsgBoxResponder = std::function<TznMsgBoxAnswer(const TznMsgBoxQuestion&)>;
// Installs a responder (an empty one shows boxes again).
void set_msgbox_responder(TznMsgBoxResponder responder);

// A responder for tests: records every question and answers from a list of results given in
// advance (the default button's result, or Cancel, once the list is used up).
class TznTestMsgBoxResponder {
 public:
  TznTestMsgBoxResponder();
  ~TznTestMsgBoxResponder();
  void answer(int result, bool checked = false) { m_answers.append({result, checked}); }
  const QList<TznMsgBoxQuestion>& questions() const { return m_questions; }
  int count() const { return int(m_questions.size()); }

 private:
  QList<TznMsgBoxAnswer> m_answers;
  QList<TznMsgBoxQuestion> m_questions;
};
