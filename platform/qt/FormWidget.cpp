/*
 * Builds one Qt child widget per control of a dialog and keeps the two sides in step. From model
 * to screen, a change notice comes in through OnControlChanged, is turned from an id into a
 * position, and Sync copies that one property to the widget. From screen to model, the signal
 * handlers set up in Make pass the user's action on, and put the widget back to the model's state
 * where the model says no. Pictures for owner-drawn areas take a third path, through a set of
 * dirty areas and a frame timer. The base units must be known before Build, because placing
 * controls needs them.
 */
#include "platform/qt/FormWidget.h"

#include "platform/canvas/SymbolFont.h"
#include "platform/qt/FormControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace zel {

namespace cs = control_style;
using qtform::AreaWidget;
using qtform::ReportList;
using qtform::SpinArrows;
using qtform::TabArea;

namespace {

// The value of a disabled edit or list box is shown in the text colour of an enabled one: the
// set-up values, disabled outside Modify, stay readable on screen and on the printed page
// (the greyed box still says that they cannot be changed).
void KeepValuesReadable(QWidget& box)
{
    // Only the two text roles are copied from the Active to the Disabled group, so the disabled
    // background stays as it was. A later setPalette on the same box undoes this, and the function
    // must then be called again.
    QPalette p = box.palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    }
    box.setPalette(p);
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A caption without its access-key marks ("&&" stays one "&").
QString WithoutAccessKeys(const QString& text)
{
    // "&Save && E&xit" gives "Save & Exit": a mark is skipped and the character after it is taken
    // as it is, even when that is another "&". A single "&" at the very end has nothing to mark
    // and is kept.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Centre wins when both the centre and the right style are set. Static texts pass false for
// vcentreByDefault and start at the top unless styled otherwise; edits pass true and are centred
// vertically in either case.
Qt::Alignment TextAlignment(std::uint32_t styles, bool vcentreByDefault)
{
    Qt::Alignment a = (styles & cs::AlignCentre) != 0  ? Qt::AlignHCenter
                      : (styles & cs::AlignRight) != 0 ? Qt::AlignRight
                                                       : Qt::AlignLeft;
    a |= ((styles & cs::VCentre) != 0 || vcentreByDefault) ? Qt::AlignVCenter : Qt::AlignTop;
    return a;
}

bool IsSymbolFace(const std::optional<FontDescription>& font)
{
    return font && font->face == kSymbolFace;
}

} // namespace

// The working state behind the form. The lambdas made here capture this object and a control's id,
// not a ControlState reference, so they look the control up afresh when they run.
struct FormWidget::Impl {
    Impl(FormWidget& widget, ControlModel& m, const DialogTemplate& d)
        : self(widget), model(m), dialog(d)
    {
    }

    FormWidget& self;
    ControlModel& model;
    DialogTemplate dialog;
    // Horizontal and vertical base units in pixels; set once by the form's constructor and read by
    // Place.
    QSize base;
    // The pointers do not own: the widgets are children of the form, which deletes them. A
    // position here means the same control as in the model's list, so the model must neither
    // reorder nor resize that list.
    std::vector<QWidget*> widgets; // parallel to model.Controls()
    // Control id to position in `widgets`. Controls with kUnnamedControl are left out; if an id
    // occurs twice, the later control is the one found.
    std::map<int, std::size_t> index;
    std::map<int, AreaWidget*> areas;
    // May be empty, in which case SyncColour uses the form's own text colour.
    std::function<std::optional<Colour>(int)> colours;
    // Repaint coalescing of the owner-drawn areas: at most one repaint per screen frame.
    QTimer frameTimer;
    QElapsedTimer sinceFrame;
    // Areas with a new picture and no repaint requested yet. Being a set, it holds an area once
    // however many pictures arrive before Frame empties it.
    std::set<AreaWidget*> dirty;
    bool inputEnabled = true;

    const ControlState& State(std::size_t i) const { return model.Controls()[i]; }
    QWidget* Widget(int id) const
    {
        const auto it = index.find(id);
        return it == index.end() ? nullptr : widgets[it->second];
    }

    void Build();
    QWidget* Make(const ControlState& c);
    void Place(std::size_t i);
    void Sync(std::size_t i, ControlChange change);
    void SyncText(std::size_t i);
    void SyncFont(std::size_t i);
    void SyncChecked(int id);
    void SyncList(const ControlState& c, ReportList* list, ControlChange change);
    void SyncColour(std::size_t i);
    void ScheduleFrame();
    void Frame();
    int FrameMs() const;
};

QFont FormWidget::ToQFont(const FontDescription& font)
{
    QFont f;
    if (font.face == kSymbolFace) {
        f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    } else if (font.face == "Courier" || font.face == "Courier New") {
        f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    } else {
        // "MS Sans Serif", "Arial" and any other face: a sans-serif that Debian has.
        f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    }
    f.setStyleHint(QFont::SansSerif);
    // "MS Sans Serif" is narrower than its substitutes: they are drawn at 91 % of its size, so
    // that texts fit the rectangles laid out for it (a dialog's base units follow the font).
    const double scale = font.face == "MS Sans Serif" ? 0.91 : 1.0;
    // A negative height is the character height and is used directly: -13 in "MS Sans Serif" gives
    // 13 * 0.91 = 11.83, so 12 pixels. A positive one is a cell height: 16 in "Arial" gives 16 /
    // 1.15 = 13.9, so 14 pixels. Zero sets no size and leaves Qt's default.
    if (font.height < 0) {
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(-font.height * scale))));
    } else if (font.height > 0) {
        // A cell height holds the ascent and the descent: about 1.15 em for these faces.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.height * scale / 1.15))));
    }
    // A weight of 0 means none was given and keeps the default; other positive values are clamped
    // to the 1 to 1000 that Qt accepts.
    if (font.weight > 0) {
        f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    }
    f.setItalic(font.italic);
    return f;
}

FormWidget::FormWidget(ControlModel& model, const DialogTemplate& dialog, QWidget* parent)
    : QWidget(parent), m_impl(std::make_unique<Impl>(*this, model, dialog))
{
    // The dialog's font at 96 pixels per inch, as the platform lays dialogs out.
    FontDescription dialogFont{
        dialog.fontFace, -static_cast<int>(std::lround(dialog.fontPoints * 96.0 / 72.0)), 0, false};
    // The font is set before it is measured, and controls without a font of their own are later
    // given this one by SyncFont. At 8 points the height is 8 * 96 / 72 = 10.67, passed as -11.
    setFont(ToQFont(dialogFont));
    const QFontMetrics metrics(font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average width over the 52 letters, rounded to the nearest pixel by adding half of 52
    // first: an advance of 350 gives 376 / 52 = 7.
    const int cx = (metrics.horizontalAdvance(letters) + 26) / 52;
    m_impl->base = QSize(cx, metrics.height());
    const PixelRect size =
        DialogRectToPixels({0, 0, dialog.width, dialog.height}, cx, metrics.height());
    setFixedSize(size.cx, size.cy);

    m_impl->frameTimer.setSingleShot(true);
    QObject::connect(&m_impl->frameTimer, &QTimer::timeout, this, [this] { m_impl->Frame(); });
    m_impl->sinceFrame.start();
    m_impl->Build();
    // Registered only after Build, so no change notice can arrive while `widgets` and `index` are
    // still being filled.
    model.AddObserver(this);
}

FormWidget::~FormWidget()
{
    // The model outlives the form, so it must stop notifying it here, while m_impl still exists.
    m_impl->model.RemoveObserver(this);
}

QSize FormWidget::BaseUnits() const
{
    return m_impl->base;
}

QWidget* FormWidget::ControlWidget(int id) const
{
    return m_impl->Widget(id);
}

Size FormWidget::AreaSize(int id) const
{
    const auto it = m_impl->areas.find(id);
    return it == m_impl->areas.end() ? Size{0, 0} : Size{it->second->width(), it->second->height()};
}

void FormWidget::PresentArea(int id, const QPixmap& picture)
{
    const auto it = m_impl->areas.find(id);
    if (it == m_impl->areas.end()) {
        return;
    }
    // The picture is handed over at once and only the repaint waits, so of several pictures given
    // within one frame the last is the one painted. An id that is no owner-drawn area is ignored.
    it->second->SetPicture(picture);
    m_impl->dirty.insert(it->second);
    m_impl->ScheduleFrame();
}

void FormWidget::SetTextColours(std::function<std::optional<Colour>(int id)> colours)
{
    m_impl->colours = std::move(colours);
    // Texts already on screen are recoloured right away, which also takes old colours off when an
    // empty function is passed.
    for (std::size_t i = 0; i < m_impl->widgets.size(); ++i) {
        m_impl->SyncColour(i);
    }
}

void FormWidget::OnControlChanged(int id, ControlChange change)
{
    // Focus is an action, not a property to copy, so it is dealt with here and Sync ignores it. A
    // disabled widget is not given the focus.
    if (change == ControlChange::Focus) {
        if (QWidget* w = m_impl->Widget(id); w != nullptr && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    const auto it = m_impl->index.find(id);
    if (it != m_impl->index.end()) {
        m_impl->Sync(it->second, change);
    }
}

void FormWidget::SetInputEnabled(bool enabled)
{
    // Calls are not counted: two disabling calls are undone by one enabling call. The early return
    // also keeps the filter from being installed again.
    if (enabled == m_impl->inputEnabled) {
        return;
    }
    m_impl->inputEnabled = enabled;
    if (enabled) {
        qApp->removeEventFilter(this);
    } else {
        // The filter sits on the application because Qt sends input straight to the child under
        // the pointer or with the focus; a filter on the form alone would not see it. It is there
        // only while input is off, as it is run for the application's other events too.
        qApp->installEventFilter(this);
    }
}

bool FormWidget::InputEnabled() const
{
    return m_impl->inputEnabled;
}

bool FormWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Key shortcuts travel as events of their own, so without these two an access key could still
    // press a button. Paint and timer events are not listed and pass through, which keeps the form
    // drawn while input is off.
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* w = qobject_cast<QWidget*>(watched);
        // isAncestorOf holds only within one window, so a separate window opened with the form as
        // its parent still gets its input.
        if (!m_impl->inputEnabled && w != nullptr && (w == this || isAncestorOf(w))) {
            return true; // dropped, as input to a disabled window
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FormWidget::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the default button, as in a dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Reached only when the focused control leaves the key unhandled. The first visible and
        // enabled default button in template order is pressed, and the loop ends there because the
        // click may change the model. With no such button the key goes on to QWidget.
        for (const ControlState& c : m_impl->model.Controls()) {
            if (c.kind == ControlKind::PushButton && c.defaultButton && c.visible && c.enabled) {
                m_impl->model.Click(c.id);
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

int FormWidget::Impl::FrameMs() const
{
    const QScreen* screen = self.screen();
    const double rate = screen != nullptr ? screen->refreshRate() : 60.0;
    // At 60 Hz a frame is 1000 / 60 = 16.67, rounded to 17 ms; at 144 Hz it is 7 ms. A rate below
    // 1 would give a useless interval or a division by zero, so 16 ms is used instead.
    return rate >= 1.0 ? static_cast<int>(std::lround(1000.0 / rate)) : 16;
}

void FormWidget::Impl::ScheduleFrame()
{
    if (frameTimer.isActive()) {
        return; // the next frame shows this picture too
    }
    const qint64 elapsed = sinceFrame.elapsed();
    const int frame = FrameMs();
    // With a frame of 17 ms and 5 ms gone since the last one, the timer waits 12 ms. After a
    // longer pause it is started with 0, so the repaint comes as soon as the event loop runs
    // again.
    frameTimer.start(elapsed >= frame ? 0 : static_cast<int>(frame - elapsed));
}

void FormWidget::Impl::Frame()
{
    // The next frame is measured from here, before the areas are asked to repaint; update() only
    // queues the painting.
    sinceFrame.restart();
    for (AreaWidget* area : dirty) {
        area->update();
    }
    dirty.clear();
}

// Works in passes whose order matters: create and place the widgets, chain the tab order, stack
// them, give labels their buddies, and only then copy the model's state. SyncText asks a label for
// its buddy, so the buddies must be set before the last pass.
void FormWidget::Impl::Build()
{
    const auto& controls = model.Controls();
    widgets.reserve(controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlState& c = controls[i];
        QWidget* w = Make(c);
        w->setObjectName(QStringLiteral("control%1").arg(c.id));
        widgets.push_back(w);
        // An unnamed control still gets a widget and its first state by position, but cannot be
        // found by id, so later change notices do not reach it.
        if (c.id != kUnnamedControl) {
            index[c.id] = i;
        }
        // Group boxes, frames and static texts take no clicks: a click on them reaches what
        // lies beneath, as the window system's hit test passes through them.
        if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::StaticFrame ||
            c.kind == ControlKind::StaticText) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        Place(i);
    }
    // Tab order is creation order; the first created lies on top.
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (w->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, w);
        }
        previous = w;
    }
    // Raising runs from the last control to the first, so control 0 is raised last and ends on
    // top. Left alone, Qt stacks later siblings above earlier ones.
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
        (*it)->raise();
    }
    // A label's access key moves the focus to the next control that can take it.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(widgets[i]);
        if (label == nullptr) {
            continue;
        }
        // A label at position 2, a frame at 3 and an edit at 4 make the edit the buddy, since the
        // frame takes no focus. If nothing after the label takes the focus, it gets no buddy.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            if (widgets[j]->focusPolicy() != Qt::NoFocus) {
                label->setBuddy(widgets[j]);
                break;
            }
        }
    }
    // The order of the changes counts: Items come before Selection, Columns before Rows, and Rows
    // before SelectionMark, because the later ones refer to entries the earlier ones create.
    // Changes that mean nothing to a kind of control are ignored by Sync.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (ControlChange change :
             {ControlChange::Text, ControlChange::Font, ControlChange::Enabled,
              ControlChange::Visible, ControlChange::Checked, ControlChange::DefaultButton,
              ControlChange::ReadOnly, ControlChange::Items, ControlChange::Selection,
              ControlChange::Columns, ControlChange::Rows, ControlChange::SelectionMark,
              ControlChange::Range, ControlChange::Position, ControlChange::Styles,
              ControlChange::Tooltip}) {
            Sync(i, change);
        }
    }
}

void FormWidget::Impl::Place(std::size_t i)
{
    const ControlState& c = State(i);
    const PixelRect r = DialogRectToPixels(c.rect, base.width(), base.height());
    int height = r.cy;
    if (c.kind == ControlKind::ComboBox) {
        // The template's height is that of the open list; the closed box is one line.
        height = std::min(r.cy, widgets[i]->sizeHint().height());
    }
    widgets[i]->setGeometry(r.x, r.y, r.cx, height);
}

// Creates the widget for a control's kind and connects the user's signals, but sets no text or
// state; Sync does that later. The Sync functions cast by kind without a check, so a changed
// widget type here must be matched there.
QWidget* FormWidget::Impl::Make(const ControlState& c)
{
    const int id = c.id;
    switch (c.kind) {
    case ControlKind::PushButton: {
        auto* b = new QPushButton(&self);
        // Inside a QDialog an auto-default button would become the default when it gets the focus;
        // here the model's defaultButton alone decides.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [this, id] { model.Click(id); });
        return b;
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        QAbstractButton* b = c.kind == ControlKind::CheckBox
                                 ? static_cast<QAbstractButton*>(new QCheckBox(&self))
                                 : static_cast<QAbstractButton*>(new QRadioButton(&self));
        // Qt would treat the radio buttons of one parent as a single group, and all of them are
        // children of the form. Which ones go off is left to the model.
        b->setAutoExclusive(false);
        // Qt has already flipped the mark when this runs. Reading the state back after the click
        // puts the mark right if the model decided otherwise.
        QObject::connect(b, &QAbstractButton::clicked, b, [this, id] {
            model.Click(id);
            SyncChecked(id);
        });
        return b;
    }
    case ControlKind::GroupBox:
        return new qtform::GroupFrame(&self);
    case ControlKind::StaticText: {
        auto* label = new QLabel(&self);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(TextAlignment(c.styles, false));
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::StaticFrame: {
        auto* frame = new QFrame(&self);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(1);
        return frame;
    }
    case ControlKind::OwnerDrawn: {
        auto* area = new AreaWidget(&self, [this, id] { model.DrawItem(id); });
        areas[id] = area;
        return area;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(&self);
        edit->setAlignment(TextAlignment(c.styles, true));
        KeepValuesReadable(*edit);
        // textEdited is sent for the user's typing but not for setText, so text coming from the
        // model does not loop back. When Type returns false, the model's text is put back in the
        // box.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this, id](const QString& text) {
            if (!model.Type(id, text.toStdString())) {
                SyncText(index.at(id));
            }
        });
        return edit;
    }
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(&self);
        combo->setEditable((c.styles & cs::DropDown) != 0);
        // Without this, Enter in an editable box would add the typed text as a new item, and the
        // rows would no longer match the model's items.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // One row is taken as 8 dialog units, the height of a character: a height of 60 shows up
        // to 7 rows, and anything below 16 shows one.
        combo->setMaxVisibleItems(std::max(1, c.rect.cy / 8));
        KeepValuesReadable(*combo);
        // `activated` reports choices made by the user, not setCurrentIndex calls, so a selection
        // set by the model is not sent back to it.
        QObject::connect(combo, &QComboBox::activated, combo, [this, id](int row) {
            if (!model.Select(id, row)) {
                Sync(index.at(id), ControlChange::Selection);
            }
        });
        if (combo->isEditable()) {
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                             [this, id](const QString& text) {
                                 if (!model.Type(id, text.toStdString())) {
                                     SyncText(index.at(id));
                                 }
                             });
        }
        return combo;
    }
    case ControlKind::ListView: {
        auto* list = new ReportList(
            &self, [this, id](int row) { model.Click(id, row); },
            [this, id](int key) { model.KeyDown(id, key); });
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->header()->setSectionsClickable((c.styles & cs::NoColumnClick) == 0);
        list->header()->setSectionsMovable(false);
        // The selection keeps its active colours when the list falls into the palette's Inactive
        // group; without the style the usual inactive colours stay.
        if ((c.styles & cs::ShowSelAlways) != 0) {
            QPalette p = list->palette();
            p.setColor(QPalette::Inactive, QPalette::Highlight,
                       p.color(QPalette::Active, QPalette::Highlight));
            p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                       p.color(QPalette::Active, QPalette::HighlightedText));
            list->setPalette(p);
        }
        return list;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(&self);
        bar->setTextVisible(false);
        bar->setOrientation((c.styles & cs::Vertical) != 0 ? Qt::Vertical : Qt::Horizontal);
        return bar;
    }
    case ControlKind::SpinControl:
        return new SpinArrows(&self, (c.styles & cs::ArrowKeys) != 0,
                              [this, id](int delta) { model.SpinStep(id, delta); });
    case ControlKind::TabControl: {
        auto* tabs = new TabArea(&self);
        QObject::connect(tabs->Bar(), &QTabBar::tabBarClicked, tabs, [this, id](int tab) {
            // A click beside the tabs comes with -1 and selects nothing. The Sync below runs in
            // either case, so the bar shows the tab the model holds, whether or not it took the
            // new one.
            if (tab >= 0 && tab != model.GetCurSel(id)) {
                model.Select(id, tab);
            }
            Sync(index.at(id), ControlChange::Selection);
        });
        // Keyboard moves between the tabs.
        QObject::connect(tabs->Bar(), &QTabBar::currentChanged, tabs, [this, id](int tab) {
            // Nothing is sent when the model already holds this tab. A refused change sets the bar
            // back, with its signals blocked so that this handler is not entered again.
            if (tab >= 0 && tab != model.GetCurSel(id) && !model.Select(id, tab)) {
                Sync(index.at(id), ControlChange::Selection);
            }
        });
        return tabs;
    }
    }
    // A kind not handled above still gets a plain widget, so `widgets` stays parallel to the
    // model's controls.
    return new QWidget(&self);
}

void FormWidget::Impl::SyncChecked(int id)
{
    // The cast gives null both for an id without a widget and for a widget that is no button, so
    // either is ignored.
    if (auto* b = qobject_cast<QAbstractButton*>(Widget(id)); b != nullptr) {
        const QSignalBlocker block(b);
        b->setChecked(model.IsChecked(id));
    }
}

void FormWidget::Impl::SyncText(std::size_t i)
{
    const ControlState& c = State(i);
    QWidget* w = widgets[i];
    QString text = Q(IsSymbolFace(c.font) ? SymbolFontText(c.text) : c.text);
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        static_cast<QAbstractButton*>(w)->setText(text);
        break;
    case ControlKind::GroupBox:
        static_cast<QGroupBox*>(w)->setTitle(text);
        break;
    case ControlKind::StaticText: {
        auto* label = static_cast<QLabel*>(w);
        // With a buddy the label draws its access key; a plain label shows its text as is.
        label->setText(label->buddy() != nullptr ? text : WithoutAccessKeys(text));
        SyncColour(i);
        break;
    }
    case ControlKind::Edit: {
        auto* edit = static_cast<QLineEdit*>(w);
        // setText moves the cursor to the end and clears the undo history, so it is skipped when a
        // notice only repeats what the user has just typed.
        if (edit->text() != text) {
            edit->setText(text);
        }
        break;
    }
    case ControlKind::ComboBox: {
        auto* combo = static_cast<QComboBox*>(w);
        // A box that is not editable shows its selected item, so the model's text applies only to
        // an editable one.
        if (combo->isEditable() && combo->currentText() != text) {
            const QSignalBlocker block(combo);
            combo->setEditText(text);
        }
        break;
    }
    default:
        break;
    }
}

void FormWidget::Impl::SyncFont(std::size_t i)
{
    const ControlState& c = State(i);
    widgets[i]->setFont(c.font ? ToQFont(*c.font) : self.font());
    if (c.kind == ControlKind::ComboBox) {
        Place(i);
    }
    SyncText(i); // a change to or from the Symbol face changes the letters shown
}

void FormWidget::Impl::SyncColour(std::size_t i)
{
    const ControlState& c = State(i);
    if (c.kind != ControlKind::StaticText) {
        return;
    }
    QWidget* w = widgets[i];
    const std::optional<Colour> colour =
        colours && c.id != kUnnamedControl ? colours(c.id) : std::nullopt;
    // Starts from the form's palette, not the label's, so a colour set earlier disappears when the
    // hook no longer gives one.
    QPalette p = self.palette();
    if (colour) {
        p.setColor(QPalette::WindowText, QColor(colour->r, colour->g, colour->b));
    }
    w->setPalette(p);
}

// The first three cases fall through on purpose: new columns also refresh the cells, and refreshed
// cells also restore the selection mark.
void FormWidget::Impl::SyncList(const ControlState& c, ReportList* list, ControlChange change)
{
    switch (change) {
    case ControlChange::Columns: {
        QStringList headings;
        for (const ListColumn& column : c.columns) {
            headings << Q(column.heading);
        }
        // One column is kept even when the model has none, since a tree without columns shows no
        // rows; the header is hidden in that case.
        list->setColumnCount(std::max<int>(1, static_cast<int>(c.columns.size())));
        list->setHeaderLabels(headings);
        list->header()->setVisible(!c.columns.empty());
        for (std::size_t k = 0; k < c.columns.size(); ++k) {
            list->setColumnWidth(static_cast<int>(k), c.columns[k].widthPixels);
        }
        [[fallthrough]];
    }
    case ControlChange::Rows:
    case ControlChange::Cell: {
        const int rows = static_cast<int>(c.rows.size());
        // Items are reused, not rebuilt: going from 5 rows to 3 removes the last two and leaves
        // the others in place. takeTopLevelItem hands over ownership, so the item must be deleted
        // here.
        while (list->topLevelItemCount() > rows) {
            delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
        }
        while (list->topLevelItemCount() < rows) {
            list->addTopLevelItem(new QTreeWidgetItem());
        }
        for (int r = 0; r < rows; ++r) {
            QTreeWidgetItem* item = list->topLevelItem(r);
            for (std::size_t k = 0; k < c.rows[r].size(); ++k) {
                const QString text = Q(c.rows[r][k]);
                // Writing only cells that differ avoids needless repaints when a long list changes
                // in a few places.
                if (item->text(static_cast<int>(k)) != text) {
                    item->setText(static_cast<int>(k), text);
                }
            }
        }
        [[fallthrough]];
    }
    case ControlChange::SelectionMark: {
        const QSignalBlocker block(list);
        list->clearSelection();
        // A mark outside the rows, such as -1 or 5 in a list of 3, leaves the list with nothing
        // selected.
        if (c.selectionMark >= 0 && c.selectionMark < list->topLevelItemCount()) {
            QTreeWidgetItem* item = list->topLevelItem(c.selectionMark);
            list->setCurrentItem(item, 0,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            list->scrollToItem(item);
        }
        break;
    }
    case ControlChange::Styles:
        list->setSelectionBehavior((c.styles & cs::FullRowSelect) != 0
                                       ? QAbstractItemView::SelectRows
                                       : QAbstractItemView::SelectItems);
        break;
    default:
        break;
    }
}

// The first switch handles changes that mean the same for any kind of control and returns; the
// rest depend on the kind. A pair that matches no case does nothing, which lets Build send its
// full list of changes to all controls.
void FormWidget::Impl::Sync(std::size_t i, ControlChange change)
{
    const ControlState& c = State(i);
    QWidget* w = widgets[i];
    switch (change) {
    case ControlChange::Text:
        SyncText(i);
        return;
    case ControlChange::Visible:
        w->setVisible(c.visible);
        return;
    case ControlChange::Enabled:
        w->setEnabled(c.enabled);
        return;
    case ControlChange::Font:
        SyncFont(i);
        return;
    case ControlChange::Tooltip:
        w->setToolTip(Q(c.tooltip));
        // A static text with a tooltip takes the pointer's hover (and its clicks) to show it.
        if (c.kind == ControlKind::StaticText) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents, c.tooltip.empty());
        }
        return;
    case ControlChange::Repaint:
        // repaint() paints before it returns, while update() would wait for the event loop.
        w->repaint();
        return;
    case ControlChange::Focus:
        return;
    default:
        break;
    }
    switch (c.kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        if (change == ControlChange::Checked) {
            SyncChecked(c.id);
        }
        break;
    case ControlKind::PushButton:
        if (change == ControlChange::DefaultButton) {
            static_cast<QPushButton*>(w)->setDefault(c.defaultButton);
        }
        break;
    case ControlKind::Edit:
        if (change == ControlChange::ReadOnly) {
            auto* edit = static_cast<QLineEdit*>(w);
            edit->setReadOnly(c.readOnly);
            // A read-only edit shows the dialog's colour behind its text.
            QPalette p = self.palette();
            if (c.readOnly) {
                p.setColor(QPalette::Base, p.color(QPalette::Window));
            }
            edit->setPalette(p);
            KeepValuesReadable(*edit);
        }
        break;
    case ControlKind::ComboBox: {
        auto* combo = static_cast<QComboBox*>(w);
        const QSignalBlocker block(combo);
        if (change == ControlChange::Items) {
            combo->clear();
            for (const std::string& item : c.items) {
                combo->addItem(Q(item));
            }
        }
        // Clearing the items loses the current one, so new items need the selection set again. In
        // an editable box setCurrentIndex also overwrites the typed text with the item's, so
        // SyncText must come after it.
        if (change == ControlChange::Items || change == ControlChange::Selection) {
            combo->setCurrentIndex(c.selection);
            SyncText(i);
        }
        break;
    }
    case ControlKind::TabControl: {
        QTabBar* bar = static_cast<TabArea*>(w)->Bar();
        // Removing and adding tabs changes the bar's current tab by itself; unblocked,
        // currentChanged would pass those passing states to the model as the user's choices.
        const QSignalBlocker block(bar);
        if (change == ControlChange::Items) {
            while (bar->count() > 0) {
                bar->removeTab(bar->count() - 1);
            }
            for (const std::string& item : c.items) {
                bar->addTab(Q(item));
            }
        }
        if (change == ControlChange::Items || change == ControlChange::Selection) {
            bar->setCurrentIndex(c.selection);
        }
        w->update();
        break;
    }
    case ControlKind::ListView:
        SyncList(c, static_cast<ReportList*>(w), change);
        break;
    case ControlKind::ProgressBar:
        if (change == ControlChange::Range || change == ControlChange::Position) {
            auto* bar = static_cast<QProgressBar*>(w);
            // The limits may come in either order: 100 and 0 become the range 0 to 100. The range
            // is set first because QProgressBar ignores a value outside its present range.
            bar->setRange(std::min(c.rangeMin, c.rangeMax), std::max(c.rangeMin, c.rangeMax));
            bar->setValue(c.position);
        }
        break;
    default:
        break;
    }
}

} // namespace zel
