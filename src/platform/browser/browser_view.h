// A browser shown in a window of ours: a windowless browser whose screencast frames are
// painted into this widget, with the widget's mouse, wheel and key input forwarded to it.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/browser/windowless_browser.h"

namespace plat {

class TznBrowserView : public QWidget {
  Q_OBJECT
 public:
  explicit TznBrowserView(QWidget* parent = nullptr);

  // The page behind the view: load, events, process messages and close go through it.
  TznWindowlessBrowser* browser() const { return m_browser; }

  // Makes the page at the widget's size and starts showing it.
  void create(const QString& url = {});

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void send_mouse(const char* type, QMouseEvent* e, int click_count);
  void send_key(const char* type, QKeyEvent* e);

  TznWindowlessBrowser* m_browser;
  QImage m_frame;
};

}  // namespace plat
