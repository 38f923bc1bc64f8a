// The one verdict rule: what the rating keys, the star clicks, the cull key and the marks send,
// given what was painted and what was sent before the next paint.
#include <gtest/gtest.h>

#include <vector>

#include "kit/kit_support.h"
#include "pages/verdicts.h"

namespace {

using quorin::Verdicts;

// The one photo id every gesture names; the loop at the end checks that each SetRating and SetCull
// body carries it.
constexpr const char* kPhoto = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One step: a gesture (rating or cull) or a paint of the photo's row.
struct Step {
    // Key, Star and Cull are gestures measured against what was last painted; Paint changes those
    // painted values for the steps after it and reports them to Verdicts.painted.
    enum Kind { Key, Star, Cull, Paint } kind;
    int rating = 0;      // chosen for Key and Star; painted for Paint
    bool culled = false; // painted for Paint
};

TEST(Verdicts, WhatEachGestureSendsBeforeAndAfterThePaint)
{
    // fault is the text SCOPED_TRACE shows when a case fails, so it says what went wrong; ratings
    // and culls list the values expected on the wire, in send order.
    struct Case {
        const char* fault;
        int paintedRating;
        bool paintedCulled;
        std::vector<Step> steps;
        std::vector<int> ratings; // the SetRating values sent, in order
        std::vector<bool> culls;  // the SetCull values sent, in order
    };
    // Worked traces: painted 3, a Star on 3 sends 0 and a Key on 3 sends 3. Two Stars on 3 before
    // any paint send 3 and then 0, because the second is measured against the 3 just sent. Cull,
    // Cull, Paint(culled), Cull sends true, false, true: the paint of the older value does not
    // undo the second press, so the third flips the false last sent.
    const Case cases[] = {
        {"a star on the painted rating did not clear it", 3, false, {{Step::Star, 3}}, {0}, {}},
        {"a key on the painted rating cleared it as a star does", 3, false, {{Step::Key, 3}}, {3}, {}},
        {"a second click on the same star before the paint did not clear the rating just sent",
         0,
         false,
         {{Step::Star, 3}, {Step::Star, 3}},
         {3, 0},
         {}},
        {"two cull presses before the paint sent the same value twice",
         false,
         false,
         {{Step::Cull}, {Step::Cull}},
         {},
         {true, false}},
        {"a paint that showed the sent mark did not settle it, so a change made elsewhere was overridden",
         0,
         false,
         {{Step::Cull}, {Step::Paint, 0, true}, {Step::Paint, 0, false}, {Step::Cull}},
         {},
         {true, true}},
        {"a paint of an older value threw away the press after it",
         0,
         false,
         {{Step::Cull}, {Step::Cull}, {Step::Paint, 0, true}, {Step::Cull}},
         {},
         {true, false, true}},
        {"a marked photo's first press marked it again", 0, true, {{Step::Cull}}, {}, {false}},
    };
    // Each case gets its own recorder and its own Verdicts, so nothing sent or remembered in one
    // case carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        kittest::SentRequests sent;
        Verdicts verdicts;
        // The painted values are kept here because only Paint steps change them; every gesture
        // passes the latest painted value as what the screen shows.
        int paintedRating = c.paintedRating;
        bool paintedCulled = c.paintedCulled;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Key:
                verdicts.rate(kPhoto, paintedRating, step.rating, Verdicts::Gesture::Key);
                break;
            case Step::Star:
                verdicts.rate(kPhoto, paintedRating, step.rating, Verdicts::Gesture::Star);
                break;
            case Step::Cull:
                verdicts.toggleCull(kPhoto, paintedCulled);
                break;
            case Step::Paint:
                paintedRating = step.rating;
                paintedCulled = step.culled;
                verdicts.painted(kPhoto, paintedRating, paintedCulled);
                break;
            }
        }
        std::vector<int> ratings;
        std::vector<bool> culls;
        // Sorts the recorded requests by body type and keeps only SetRating and SetCull values, in
        // order; any other body is skipped.
        for (size_t i = 0; i < sent.size(); ++i) {
            if (const auto* rating = sent.at(i)->body_as_SetRating()) {
                EXPECT_EQ(rating->photo()->str(), kPhoto);
                ratings.push_back(rating->rating());
            } else if (const auto* cull = sent.at(i)->body_as_SetCull()) {
                EXPECT_EQ(cull->photo()->str(), kPhoto);
                culls.push_back(cull->culled());
            }
        }
        EXPECT_EQ(ratings, c.ratings);
        EXPECT_EQ(culls, c.culls);
    }
}

// An empty photo id makes both rate and toggleCull send nothing at all, whatever rating or painted
// mark is given.
TEST(Verdicts, NoPhotoSendsNothing)
{
    kittest::SentRequests sent;
    Verdicts verdicts;
    verdicts.rate("", 0, 4, Verdicts::Gesture::Key);
    verdicts.toggleCull("", false);
    EXPECT_EQ(sent.size(), 0u);
}

} // namespace
