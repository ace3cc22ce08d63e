// The framework's floor for an idle window: a 600 x 400 document window holding one empty
// component, nothing else. The benchmark script measures it beside the tool, in the same run, so
// the tool's idle figures can be read against what the framework costs by itself.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
class BareWindowApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "bare framework window"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window.reset(); }

private:
    class Window final : public juce::DocumentWindow
    {
    public:
        Window()
            : DocumentWindow ("bare framework window", juce::Colours::black, DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new juce::Component(), false);
            setSize (600, 400);
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)
