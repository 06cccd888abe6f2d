#pragma once
// A dialog on screen: real Qt widgets for every control of a DialogTemplate, placed at their
// rectangles (dialog units converted with the dialog font's average character size), in the
// template's creation order for the keyboard's tab order and its stacking order (the first
// created lies on top). The widgets mirror a ControlModel as it changes, and the user's input on
// them (clicks, typing, selections, keys in a list, the arrows of a spin control) becomes the
// model's events, so the dialog's logic runs on the model exactly as it does without a window.
// Owner-drawn areas show the last picture handed to PresentArea; pictures handed faster than
// the screen refreshes are coalesced into one repaint per frame.
#include "platform/canvas/CanvasTypes.h"
#include "platform/forms/ControlModel.h"
#include "platform/forms/DialogTemplate.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFont;
class QPixmap;

namespace zel {

class FormWidget final : public QWidget, public ControlObserver {
public:
    // Builds the widgets of `dialog` over `model`, which must be built from the same template and
    // outlive this widget. The widget's size is the dialog's in pixels.
    FormWidget(ControlModel& model, const DialogTemplate& dialog, QWidget* parent = nullptr);
    ~FormWidget() override;
    FormWidget(const FormWidget&) = delete;
    FormWidget& operator=(const FormWidget&) = delete;

    // The average character size of the dialog's font, in pixels (horizontal and vertical base
    // units: a dialog unit is a quarter of the first, an eighth of the second).
    QSize BaseUnits() const;
    // The widget showing control `id`; null for an id the template does not have.
    QWidget* ControlWidget(int id) const;

    // Owner-drawn areas: client size in pixels ({0, 0} for an id that is not one), and the
    // picture to show in area `id` from now on (drawn at the area's size, copied in one piece).
    Size AreaSize(int id) const;
    void PresentArea(int id, const QPixmap& picture);

    // The text colour of a control when it is painted (the dialog's colour hook); empty: the
    // default. Asked again whenever the control's text changes.
    void SetTextColours(std::function<std::optional<Colour>(int id)> colours);

    // The Qt font for a font description: the face's substitute that fontconfig offers
    // ("MS Sans Serif" and "Arial" as Liberation Sans or DejaVu Sans), the height in pixels
    // (negative: character height, positive: cell height), the weight.
    static QFont ToQFont(const FontDescription& font);

    // The form disabled as the window system disables a parent window: no pointer or key input
    // reaches the form or any of its controls, while each control keeps its look (Qt's
    // setEnabled would draw every control grey, and a picture of the form taken meanwhile
    // would show it so).
    void SetInputEnabled(bool enabled);
    bool InputEnabled() const;

    void OnControlChanged(int id, ControlChange change) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel
