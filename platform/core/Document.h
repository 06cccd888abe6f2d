#pragma once
// Document/view: a document tells its views about changes through numbered update hints; a view
// reacts in OnUpdate. The document never owns its views.
#include <vector>

namespace zel {

class CView;

class CDocument {
public:
    virtual ~CDocument() = default;

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_views; }

    // Calls OnUpdate of every view except `sender` (null: every view), in the order they were
    // added. A view may remove itself while being updated.
    void UpdateAllViews(CView* sender, long hint = 0, void* object = nullptr);

private:
    std::vector<CView*> m_views;
};

class CView {
public:
    virtual ~CView() = default;
    virtual void OnUpdate(CView* sender, long hint, void* object) = 0;
};

} // namespace zel
