// A small dialog that asks for one line of text.
#pragma once

#include "foundation/ui/base_form.h"

class QLabel;
class QLineEdit;
class TznButton;

// The rounded frame drawn around an edit: filled with the editor background, outlined in the
// editor's flag colour.
class TznShape : public QWidget {
  Q_OBJECT
 public:
  explicit TznShape(QWidget* parent, QWidget* form);
  void set_colors(const QColor& fill, const QColor& pen);

 protected:
  void paintEvent(QPaintEvent* e) override;
  QWidget* m_form;
  QColor m_fill{Qt::white}, m_pen{Qt::gray};
};

class TInputForm : public TznBaseForm {
  Q_OBJECT
 public:
  void do_ppi_changed() override;
  void set_prompt(const QString& prompt);
  QLabel* lbl_prompt() const { return m_lbl_prompt; }
  QLineEdit* edt_input() const { return m_edt_input; }
  TznShape* shape() const { return m_shape; }
  TznButton* btn_ok() const { return m_btn_ok; }
  TznButton* btn_cancel() const { return m_btn_cancel; }

 protected:
  explicit TInputForm(QWidget* owner = nullptr);
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  void showEvent(QShowEvent* e) override;

  QLabel* m_lbl_prompt = nullptr;
  QLineEdit* m_edt_input = nullptr;
  TznShape* m_shape = nullptr;
  TznButton* m_btn_ok = nullptr;
  TznButton* m_btn_cancel = nullptr;
};

// Asks for a text: true, with text set to the new text, only when the user confirmed with OK a
// text that differs from the one given; otherwise false and text unchanged.
bool input_query(const QString& caption, const QString& prompt, QString& text);
