/*
 * Runs the tool as one JUCE window: initialise builds it, and both the close button and a system
 * quit request end in quit(), after which the framework calls shutdown.
 */
#include "app/BootloaderApplication.h"

#include "app/FixedWindowSize.h"
#include "engine/ProductVersion.h"
#include "ui/MainContentComponent.h"

const juce::String bootloaderApplication::getApplicationName()
{
    return "bootloader";
}

const juce::String bootloaderApplication::getApplicationVersion()
{
    return product::version();
}

bool bootloaderApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void bootloaderApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void bootloaderApplication::shutdown()
{
    // Destroys the window and its content while the framework is still up, not later with the
    // application object.
    mainWindow = nullptr;
}

void bootloaderApplication::anotherInstanceStarted (const juce::String&)
{}

void bootloaderApplication::systemRequestedQuit()
{
    quit();
}

bootloaderApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colour (0xFFD3D3D3),
                      DocumentWindow::minimiseButton | DocumentWindow::maximiseButton | DocumentWindow::closeButton,
                      true)
{
    setUsingNativeTitleBar (true);
    // With true the window takes the content's size, which the next line reads back to centre it.
    setContentOwned (new MainContentComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    setResizable (false, false);
    // Comes last because the size to hold is read from the window during this call.
    pinNativeWindowSize (*this);
}

void bootloaderApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = dynamic_cast<juce::JUCEApplication*> (juce::JUCEApplication::getInstance()))
        app->systemRequestedQuit();
}
