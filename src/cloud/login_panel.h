// The sign-in screen, shown by the main window while nobody is signed in: the start view
// (logo, WeChat and Apple buttons, privacy row), the QR view (the WeChat QR, a back button
// under a small chevron, an activity indicator while no QR is there) and the Apple view (the
// browser with its own back button). View changes slide the controls under the fading
// overlay on the interface timer driver.
//
// The main window makes it as a child (new TznLoginPanel(parent)), calls init(form) and, before
// freeing it, uninit(), which waits for both browsers to close.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "cloud/login.h"
#include "foundation/ui/controls.h"

class TznAnimateAsyncGroup;
class TznAnimateImages;
class TznAnimateImagesView;
class TznUiTimer;
class QLabel;

// The small upward chevron over the QR view's back button.
class TznBackImage : public QWidget {
  Q_OBJECT
 public:
  TznBackImage(QWidget* parent, QWidget* form);
  QColor parent_color() const { return m_parent_color; }
  void set_parent_color(const QColor& c);
  void render(QImage& image) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor m_parent_color{Qt::white};
  QWidget* m_form;
};

// A busy indicator of five dots that run round a circle, speeding up and slowing down.
class TznMomentumDots : public QWidget {
  Q_OBJECT
 public:
  TznMomentumDots(QWidget* parent, QWidget* form);
  ~TznMomentumDots() override;
  void start();
  void stop();
  bool animating() const;
  QColor color() const { return m_color; }
  void set_color(const QColor& c);
  // One full turn of the leading dot.
  static constexpr int cycle_ms = 1800;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TznUiTimer* m_timer;
  QWidget* m_form;
  QColor m_color{0x40, 0x40, 0x40};
  qint64 m_start_tc = 0;
};

class TznLoginPanel : public TznPanel, public IznLoginDelegate {
  Q_OBJECT
 public:
  explicit TznLoginPanel(QWidget* parent = nullptr);
  ~TznLoginPanel() override;

  // Click handlers (public for the main window's tests and the screens).
  void on_close_click();
  void show_wechat_qr();
  void show_apple_signin();
  void hide_wechat_qr();
  void open_privacy_page();
  void show_start_view();

  // IznLoginDelegate
  void on_login_succ(const QString& token) override;
  void on_login_failed(bool show_error) override;
  void on_login_back() override;
  void on_qrcode_loading() override;
  void show_qrcode(const QImage& qrcode) override;
  void on_loading_begin() override;
  void on_loading_end() override;

  static void ease_in(double& progress) { progress = progress * progress; }
  static void ease_out(double& progress);

  TznButton* wechat_btn() const { return m_wechat_btn; }
  TznButton* apple_btn() const { return m_apple_btn; }
  TznCloseButton* close_btn() const { return m_close_btn; }
  TznButton* privacy_btn() const { return m_privacy_btn; }
  QLabel* bottom_text() const { return m_bottom_text; }
  TznAnimateImagesView* logo() const { return m_logo; }
  TznAnimateImages* animate_logo() const { return m_animate_logo.get(); }
  TznAnimateImagesView* qr() const { return m_qr; }
  TznButton* back_btn() const { return m_back_btn; }
  TznBackImage* back_image() const { return m_back_image; }
  TznMomentumDots* progressbar() const { return m_progressbar; }
  bool got_qr() const { return m_got_qr; }
  TznLoginWeixin* login_weixin() const { return m_login_weixin; }
  TznLoginApple* login_apple() const { return m_login_apple; }
  // The one-line notice (no service configured, or a sign-in page that could not load) and
  // the retry button that goes with a load failure.
  QLabel* notice() const { return m_notice; }
  TznButton* retry_btn() const { return m_retry_btn; }
  bool service_configured() const { return m_configured; }
  // How long a sign-in page may take to load before the failure notice shows.
  static void set_load_wait_ms(int ms);
  void retry_load();

 protected:
  void do_init() override;
  void do_uninit() override;
  void do_place_controls() override;
  void do_ppi_changed() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void show_indicator(bool on);
  // The QR view is shown and its code has not arrived yet.
  bool qr_view_waiting() const;
  QList<QWidget*> start_controls() const;
  // Runs a view change's tweens on the t² (ease in) or √t curve; false when the panel went
  // meanwhile.
  bool run_group(TznAnimateAsyncGroup& group, bool ease_in_curve);
  // The start controls leave (logo up, buttons down) while the overlay covers them.
  bool slide_start_out();
  // The start controls come back home while the overlay clears; then it hides.
  bool slide_start_in();
  void show_overlay(const QRect& local_rect, int alpha);
  QRect below_top_band() const;
  enum class TznWaitFor { none, wechat, apple };
  void wait_for_page(TznWaitFor what);
  void on_load_wait_over();
  void show_load_failure(TznWaitFor what);
  void hide_load_failure();

  TznAnimateImagesView* m_logo = nullptr;
  std::unique_ptr<TznAnimateImages> m_animate_logo;
  TznButton* m_wechat_btn = nullptr;
  TznButton* m_apple_btn = nullptr;
  TznCloseButton* m_close_btn = nullptr;
  TznButton* m_privacy_btn = nullptr;
  QLabel* m_bottom_text = nullptr;
  TznAnimateImagesView* m_qr = nullptr;
  TznButton* m_back_btn = nullptr;
  TznBackImage* m_back_image = nullptr;
  TznMomentumDots* m_progressbar = nullptr;
  bool m_got_qr = false;
  bool m_qr_view = false;  // the QR view is the one the user chose (the start view is not)
  bool m_changing = false;  // a view change is sliding the controls
  TznLoginWeixin* m_login_weixin = nullptr;
  TznLoginApple* m_login_apple = nullptr;
  QLabel* m_notice = nullptr;
  TznButton* m_retry_btn = nullptr;
  TznUiTimer* m_load_timer = nullptr;
  bool m_configured = true;
  TznWaitFor m_waiting = TznWaitFor::none;  // the page whose load is being timed
  TznWaitFor m_failed = TznWaitFor::none;   // the page whose failure is shown
};
