/*
 * These tests check that a document passes each update to its attached views except the sender,
 * even when a view removes itself in the middle of the round.
 */
#include "platform/core/Document.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel {
namespace {

struct HintLog : CView {
    std::vector<long> hints;
    CDocument* detachFrom = nullptr;
    void OnUpdate(CView*, long hint, void*) override
    {
        hints.push_back(hint);
        if (detachFrom != nullptr)
            detachFrom->RemoveView(this);
    }
};

TEST(Document, UpdateSkipsSenderAndSurvivesAViewDetachingItself)
{
    CDocument doc;
    HintLog a, b, c;
    doc.AddView(&a);
    doc.AddView(&b);
    doc.AddView(&c);
    doc.AddView(&a); // added once only
    b.detachFrom = &doc;

    doc.UpdateAllViews(&c, 1027);
    doc.UpdateAllViews(nullptr, 1025);

    // In the first round c is the sender, and b gets 1027 and then detaches. The second has no
    // sender, so a and c get 1025. The single 1027 in a shows that its second AddView had no
    // effect.
    EXPECT_EQ(a.hints, (std::vector<long>{1027, 1025}));
    EXPECT_EQ(b.hints, (std::vector<long>{1027}));
    EXPECT_EQ(c.hints, (std::vector<long>{1025}));
    EXPECT_EQ(doc.Views().size(), 2u);
}

} // namespace
} // namespace zel
