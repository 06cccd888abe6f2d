#pragma once
// The widgets of FormWidget that Qt has no ready counterpart for: an owner-drawn area showing a
// picture, a tab control whose pages are the dialog's sibling controls, a spin control of two
// arrows, and a report-view list whose clicks and keys go to the control model instead of its
// own selection handling. Internal to platform/qt.
#include <QGroupBox>
#include <QPixmap>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

namespace zel::qtform {

// Shows the last picture handed to it, in one piece (or lets a canvas attached to it paint);
// asks for a drawing whenever it is shown without a picture of its own.
class AreaWidget final : public QWidget {
public:
    AreaWidget(QWidget* parent, std::function<void()> drawItem);
    void SetPicture(const QPixmap& picture) { m_picture = picture; }
    bool HasPicture() const { return !m_picture.isNull(); }
    const QPixmap& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPixmap m_picture;
    std::function<void()> m_drawItem;
};

// A group box as dialogs draw it: an etched frame whose top line runs through the middle of the
// title.
class GroupFrame final : public QGroupBox {
public:
    explicit GroupFrame(QWidget* parent) : QGroupBox(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Tabs along the top and the frame of the page below them; the page's controls are siblings
// laid over it.
class TabArea final : public QWidget {
public:
    explicit TabArea(QWidget* parent);
    QTabBar* Bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QTabBar* m_bar;
};

// Two arrows stacked; `step` gets +1 for the upper, -1 for the lower (and for the Up and Down
// keys when `arrowKeys`).
class SpinArrows final : public QWidget {
public:
    SpinArrows(QWidget* parent, bool arrowKeys, std::function<void(int)> step);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
    bool m_arrowKeys;
    std::function<void(int)> m_step;
};

// A report view: clicks report the row hit (-1 for none), keys report the platform's key code;
// the list never moves its selection by itself (the model's selection mark is shown).
class ReportList final : public QTreeWidget {
public:
    ReportList(QWidget* parent, std::function<void(int row)> click,
               std::function<void(int key)> key);

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(int)> m_click;
    std::function<void(int)> m_key;
};

// The platform's key code of a Qt key (arrows, Delete, letters, digits); 0 for others.
int PlatformKeyCode(int qtKey);

} // namespace zel::qtform
