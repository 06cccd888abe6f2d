/*
 * Paints the form's special widgets and turns mouse and key input into calls of the functions
 * handed to their constructors. The arrows and the list keep no value of their own: they report a
 * step, a row or a key code, and whoever owns them decides what changes. The list goes furthest,
 * taking mouse and key events before the tree widget can act on them. The group frame and the tab
 * area mainly draw, deriving their geometry from the current font and the tab bar's size hint.
 */
#include "platform/qt/FormControls.h"

#include "platform/forms/ControlModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTimer>

namespace zel::qtform {

AreaWidget::AreaWidget(QWidget* parent, std::function<void()> drawItem)
    : QWidget(parent), m_drawItem(std::move(drawItem))
{
}

void AreaWidget::paintEvent(QPaintEvent*)
{
    // Without a picture of its own the area leaves its painting to whoever draws on it (a
    // canvas attached to the widget).
    if (m_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void AreaWidget::showEvent(QShowEvent*)
{
    if (m_picture.isNull() && m_drawItem) {
        // Not inside the show: the drawing may change other controls.
        QTimer::singleShot(0, this, [this] {
            if (m_picture.isNull() && isVisible()) {
                m_drawItem();
            }
        });
    }
}

void GroupFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // Half the text height puts the top line through the middle of the title: 16 pixels of text
    // give a line at y = 8. The box is kept 2 pixels short so that the light copy, shifted by one,
    // still falls inside the widget.
    const int top = metrics.height() / 2;
    const QRect box(0, top, width() - 2, height() - top - 2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(box.translated(1, 1));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(box);
    if (title().isEmpty()) {
        return;
    }
    const QRect text(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    // Wipes out the piece of the frame line behind the title, so this has to come after the frame
    // and before the text.
    painter.fillRect(text, palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text.adjusted(2, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title());
}

TabArea::TabArea(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this))
{
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    // The bar takes the focus by Tab but not by a click; focus given to the whole area is passed
    // on to it by the proxy.
    m_bar->setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_bar);
}

void TabArea::resizeEvent(QResizeEvent*)
{
    m_bar->setGeometry(2, 0, width() - 4, m_bar->sizeHint().height());
}

bool TabArea::event(QEvent* event)
{
    // The bar's height follows the font, and a font change alone brings no resize event, so the
    // bar is laid out again here.
    if (event->type() == QEvent::FontChange) {
        m_bar->setFont(font());
        m_bar->setGeometry(2, 0, width() - 4, m_bar->sizeHint().height());
        update();
    }
    return QWidget::event(event);
}

void TabArea::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts on the bar's last pixel row, so the two overlap by one: a bar 24 high puts
    // the frame at y = 23.
    const int top = m_bar->sizeHint().height() - 1;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.tabBarSize = m_bar->sizeHint();
    frame.tabBarRect = QRect(2, 0, m_bar->sizeHint().width(), m_bar->sizeHint().height());
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

SpinArrows::SpinArrows(QWidget* parent, bool arrowKeys, std::function<void(int)> step)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)),
      m_arrowKeys(arrowKeys), m_step(std::move(step))
{
    // Holding an arrow down repeats clicked, and so the step. The buttons refuse the focus, which
    // leaves it to the control itself and its key handling.
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    QObject::connect(m_up, &QToolButton::clicked, this, [this] { m_step(+1); });
    QObject::connect(m_down, &QToolButton::clicked, this, [this] { m_step(-1); });
    setFocusPolicy(Qt::StrongFocus);
}

void SpinArrows::resizeEvent(QResizeEvent*)
{
    // With an odd height the lower arrow gets the spare pixel: 21 splits into 10 and 11.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

void SpinArrows::keyPressEvent(QKeyEvent* event)
{
    if (m_arrowKeys && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        m_step(event->key() == Qt::Key_Up ? +1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

ReportList::ReportList(QWidget* parent, std::function<void(int)> click,
                       std::function<void(int)> key)
    : QTreeWidget(parent), m_click(std::move(click)), m_key(std::move(key))
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
}

bool ReportList::viewportEvent(QEvent* event)
{
    // Returning true keeps the event from the tree widget, which would otherwise select or drag by
    // itself. Releases and moves are swallowed for the same reason, and a double click counts as
    // one more click. Painting, wheel and other events go on as usual.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex hit = indexAt(mouse->position().toPoint());
            setFocus(Qt::MouseFocusReason);
            m_click(hit.isValid() ? hit.row() : -1);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return true;
    default:
        return QTreeWidget::viewportEvent(event);
    }
}

void ReportList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
        (event->modifiers() & Qt::AltModifier) != 0) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    // The base class is not called here, so its cursor movement and its search by typed letters do
    // not run; a key without a code has no effect.
    if (const int code = PlatformKeyCode(event->key()); code != 0) {
        m_key(code);
    }
}

int PlatformKeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Up:
        return kKeyUp;
    case Qt::Key_Down:
        return kKeyDown;
    case Qt::Key_Delete:
        return kKeyDelete;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Home:
        return 0x24;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Space:
        return 0x20;
    default:
        break;
    }
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return qtKey; // the platform's codes of letters and digits are their ASCII capitals
    }
    return 0;
}

} // namespace zel::qtform
