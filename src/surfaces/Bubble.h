// The speech bubble beside the notch bar: what the notch's placement and taskbar watch tell it.
// The bubble keeps its own content and size; whoever moves the bar only says that it moved.
#pragma once

namespace lumo::surfaces {

// The bubble as the bar's placement sees it. The application's bubble implements it; a part that
// has no bubble (a test of the placement) passes NoBubbleFollow.
class BubbleFollow {
 public:
  virtual ~BubbleFollow() = default;
  // The bar moved, the areas it shows changed, or it is shown again: the bubble, when it holds
  // content, is placed beside what the bar now shows. Errors are dropped. Any thread; it does not
  // wait for the main thread.
  virtual void follow_notch_with_bubble() = 0;
};

class NoBubbleFollow final : public BubbleFollow {
 public:
  void follow_notch_with_bubble() override {}
};

}  // namespace lumo::surfaces
