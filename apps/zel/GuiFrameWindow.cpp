/*
 * Owns the Qt main window behind a private Impl and turns the plain FrameWindow calls into widget
 * work. A form handed to SetForm goes into a scroll area and FitToForm then sizes the frame around
 * it, while status text goes to a pane that keeps the whole string and shows what fits. Title
 * refreshes come from a 250 ms timer, from the ticks set up by SetTimer and from Show. The
 * destructor releases the form, the gate and the wait cursors before the window goes, since the
 * scroll area would otherwise delete a form it does not own.
 */
#include "apps/zel/GuiFrameWindow.h"

#include "platform/forms/DialogTemplate.h"
#include "platform/qt/FormWidget.h"
#include "platform/qt/InputGate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace zel {

namespace {

// The main window: closing it is the application's business.
class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(std::function<void()> closed) : m_closed(std::move(closed))
    {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Accepting only hides the window: the frame's unique_ptr still owns it, so the callback
        // may go on using it.
        event->accept();
        if (m_closed) {
            m_closed();
        }
    }

private:
    std::function<void()> m_closed;
};

// Dialog 135: a borderless popup of 120 x 22 dialog units, centred on the screen, with one
// centred text (control 1086).
class BusyPopupWindow final : public BusyPopup {
public:
    BusyPopupWindow(QWidget* parent, QSize baseUnits)
    {
        m_window = new QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint);
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_window->setObjectName(QStringLiteral("dialog135"));
        // Dialog units are quarters of the base width and eighths of the base height: with base
        // units 6 x 13, 120 units across make 180 pixels and 22 down make about 36.
        const PixelRect size =
            DialogRectToPixels({0, 0, 120, 22}, baseUnits.width(), baseUnits.height());
        m_window->setFixedSize(size.cx, size.cy);
        m_label = new QLabel(m_window);
        m_label->setObjectName(QStringLiteral("control1086"));
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setGeometry(0, 0, size.cx, size.cy);
        m_label->setFrameStyle(QFrame::Box | QFrame::Plain);
        if (parent != nullptr) {
            m_label->setFont(parent->font());
        }
        const QScreen* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            m_window->move(area.center() - QPoint(size.cx / 2, size.cy / 2));
        }
    }
    // The parent may have deleted the popup already; the QPointer is null then and the delete does
    // nothing.
    ~BusyPopupWindow() override { delete m_window; }

    void Show() override
    {
        m_window->show();
        m_window->raise();
        // Painted at once, since the caller may keep the thread busy and no paint event would be
        // handled until it returns to the event loop.
        m_window->repaint();
    }
    void SetItemText(int controlId, const std::string& text) override
    {
        // The label is a child of the window and dies with it, so the check on m_window also
        // guards m_label; other control ids are ignored.
        if (controlId == kBusyPopupTextId && m_window != nullptr) {
            m_label->setText(QString::fromStdString(text));
            m_label->repaint();
        }
    }

private:
    QPointer<QWidget> m_window;
    QLabel* m_label = nullptr;
};

} // namespace

std::string MainWindowTitle(const std::string& applicationTitle, const std::string& documentName)
{
    return applicationTitle + " - " + (documentName.empty() ? "Untitled" : documentName);
}

namespace {

// The status line's pane: a text wider than the pane ends in an ellipsis instead of being cut
// off, and the whole text is its tooltip.
class StatusPane final : public QLabel {
public:
    explicit StatusPane(QWidget* parent) : QLabel(parent)
    {
        setMinimumWidth(1); // the text never widens the pane, hence the fixed-size window
    }
    void SetFullText(const QString& text)
    {
        m_full = text;
        Elide();
    }
    const QString& FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide()
    {
        // Before the first layout there may be no room at all; the whole text is set then, and the
        // next resize cuts it.
        const int room = contentsRect().width() - 2 * margin();
        const QString shown =
            room > 0 ? fontMetrics().elidedText(m_full, Qt::ElideRight, room) : m_full;
        setText(shown);
        // The whole text, cut or not: the pane is the only place the verdicts stand in full.
        setToolTip(m_full);
    }
    QString m_full;
};

} // namespace

// Members are destroyed in reverse order, so the timers and the gate go before the window even
// without the destructor's explicit steps. The raw pointers are children of the window and are
// freed with it.
struct GuiFrameWindow::Impl {
    std::string applicationTitle;
    std::function<std::string()> documentName;
    std::unique_ptr<MainWindow> window;
    StatusPane* pane = nullptr;
    // Becomes null by itself when the view deletes the form first.
    QPointer<FormWidget> form;
    std::unique_ptr<InputGate> gate;
    std::map<unsigned, std::unique_ptr<QTimer>> timers;
    // The central widget: the form, scrolled when the screen cannot hold it.
    QScrollArea* scroller = nullptr;
    // The title follows the document's name; the acquisition timer, which runs only while
    // acquisition does, refreshes it too.
    QTimer titleTimer;
    int waitCursors = 0;
    bool placed = false;
};

GuiFrameWindow::GuiFrameWindow(std::string applicationTitle,
                               std::function<std::string()> documentName,
                               std::function<void()> closed)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->applicationTitle = std::move(applicationTitle);
    m_impl->documentName = std::move(documentName);
    m_impl->window = std::make_unique<MainWindow>(std::move(closed));
    m_impl->window->setObjectName(QStringLiteral("mainFrame"));
    m_impl->gate = std::make_unique<InputGate>(m_impl->window.get());
    RefreshTitle();
    QObject::connect(&m_impl->titleTimer, &QTimer::timeout, m_impl->window.get(),
                     [this] { RefreshTitle(); });
    m_impl->titleTimer.start(250);
}

GuiFrameWindow::~GuiFrameWindow()
{
    // Qt's cursor stack outlives the window, so cursors still pushed here would leave the whole
    // application showing the wait cursor.
    while (m_impl->waitCursors > 0) {
        EndWaitCursor();
    }
    // Their ticks capture this frame, so they end before anything they use is taken apart.
    m_impl->timers.clear();
    m_impl->gate.reset();
    if (m_impl->form != nullptr) {
        // The form belongs to its view; it is not deleted with the window.
        m_impl->scroller->takeWidget();
        m_impl->form->setParent(nullptr);
    }
}

QMainWindow* GuiFrameWindow::Window() const
{
    return m_impl->window.get();
}

void GuiFrameWindow::SetForm(FormWidget* form)
{
    QMainWindow* window = m_impl->window.get();
    if (m_impl->form != nullptr && m_impl->form != form) {
        // The form belongs to its view: taken out of the scroller before it goes.
        m_impl->scroller->takeWidget();
        m_impl->form->setParent(nullptr);
    }
    m_impl->form = form;
    // A null form leaves the emptied scroller in place and the window at its last size.
    if (form != nullptr) {
        if (m_impl->scroller == nullptr) {
            m_impl->scroller = new QScrollArea(window);
            m_impl->scroller->setObjectName(QStringLiteral("formScroller"));
            m_impl->scroller->setFrameShape(QFrame::NoFrame);
            m_impl->scroller->setWidgetResizable(false);
            window->setCentralWidget(m_impl->scroller);
        }
        // setWidget makes the scroller the form's owner, hence the takeWidget calls wherever the
        // form must outlive it.
        m_impl->scroller->setWidget(form);
        FitToForm();
    }
}

void GuiFrameWindow::FitToForm()
{
    QMainWindow* window = m_impl->window.get();
    if (window->layout() != nullptr) {
        window->layout()->activate();
    }
    if (m_impl->form == nullptr) {
        window->setFixedSize(window->sizeHint());
        return;
    }
    // The form and the status bar exactly; on a screen too small for it (a large scale factor)
    // the window takes the screen's room and the form scrolls in it.
    const QSize form = m_impl->form->size();
    QSize size(form.width(), form.height() + window->statusBar()->sizeHint().height());
    if (const QScreen* screen = window->screen(); screen != nullptr) {
        const QSize room = screen->availableGeometry().size();
        // An overflow in one direction adds a scroll bar's width to both, as the bar for one eats
        // into the other. A form of 800 x 600 with a 20 pixel status bar needs 800 x 620; in a
        // room of 1024 x 600 with 16 pixel scroll bars it gets 816 x 600.
        if (size.width() > room.width() || size.height() > room.height()) {
            const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            size = QSize(std::min(size.width() + bar, room.width()),
                         std::min(size.height() + bar, room.height()));
        }
    }
    window->setFixedSize(size);
}

void GuiFrameWindow::RefreshTitle()
{
    const std::string name = m_impl->documentName ? m_impl->documentName() : std::string();
    const QString title = QString::fromStdString(MainWindowTitle(m_impl->applicationTitle, name));
    // Runs several times a second, so an unchanged title is not sent to the window again.
    if (m_impl->window->windowTitle() != title) {
        m_impl->window->setWindowTitle(title);
    }
}

std::string GuiFrameWindow::PaneText() const
{
    return m_impl->pane != nullptr ? m_impl->pane->FullText().toStdString() : std::string();
}

bool GuiFrameWindow::CreateStatusBar()
{
    QStatusBar* bar = m_impl->window->statusBar();
    bar->setSizeGripEnabled(false);
    m_impl->pane = new StatusPane(bar);
    m_impl->pane->setObjectName(QStringLiteral("statusPane"));
    bar->addWidget(m_impl->pane, 1);
    return true;
}

void GuiFrameWindow::SetPaneText(const std::string& text)
{
    // Text set before CreateStatusBar is dropped, not kept for later.
    if (m_impl->pane == nullptr) {
        return;
    }
    m_impl->pane->SetFullText(QString::fromStdString(text));
    m_impl->pane->repaint();
}

bool GuiFrameWindow::SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick)
{
    auto& timer = m_impl->timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
    }
    // Restarting an id replaces its callback; without this the old and the new one would both run
    // on each tick.
    timer->disconnect();
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, onTick] {
        RefreshTitle();
        // An empty callback would throw std::bad_function_call here, so callers must pass a real
        // one.
        onTick(id);
    });
    timer->start(static_cast<int>(periodMs));
    return timer->isActive();
}

void GuiFrameWindow::KillTimer(unsigned id)
{
    // Stopped, not deleted: the timer may be stopped from its own tick.
    if (const auto timer = m_impl->timers.find(id); timer != m_impl->timers.end()) {
        timer->second->stop();
    }
}

void GuiFrameWindow::Show(bool show)
{
    QMainWindow* window = m_impl->window.get();
    // Only the first showing places the window; a later one leaves it where the user has moved it.
    if (show && !m_impl->placed) {
        FitToForm();
        window->move(0, 0);
        m_impl->placed = true;
    }
    RefreshTitle();
    window->setVisible(show);
}

bool GuiFrameWindow::IsVisible() const
{
    return m_impl->window->isVisible();
}

void GuiFrameWindow::BeginWaitCursor()
{
    ++m_impl->waitCursors;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void GuiFrameWindow::EndWaitCursor()
{
    // An unmatched call must not pop a cursor that other code has pushed.
    if (m_impl->waitCursors == 0) {
        return;
    }
    --m_impl->waitCursors;
    QGuiApplication::restoreOverrideCursor();
}

std::unique_ptr<BusyPopup> GuiFrameWindow::CreateBusyPopup()
{
    const QSize base = m_impl->form != nullptr ? m_impl->form->BaseUnits() : QSize(6, 13);
    return std::make_unique<BusyPopupWindow>(m_impl->window.get(), base);
}

void GuiFrameWindow::Focus()
{
    m_impl->window->activateWindow();
    m_impl->window->setFocus(Qt::OtherFocusReason);
}

void GuiFrameWindow::Sleep(unsigned milliseconds)
{
    // Blocks the calling thread: on the GUI thread no tick, paint or input is handled meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void GuiFrameWindow::SetRunHoldHandler(std::function<void(bool)> hold)
{
    m_impl->gate->SetHoldHandler(std::move(hold));
}

void GuiFrameWindow::PumpOneFor(int controlId)
{
    // Looked up at each call, so a form set since the last one is honoured; without a form the
    // gate gets null.
    QWidget* allowed = m_impl->form != nullptr ? m_impl->form->ControlWidget(controlId) : nullptr;
    m_impl->gate->Pump(allowed);
}

} // namespace zel
