/*
 * Initialises the application object, sets its title, creates the main window and runs the event
 * loop, showing in the window any exception that escapes.
 */
#include "app/StartUp.h"

#include <exception>

#include "app/UnitMain.h"
#include "vcl/Forms.h"

int StartUp()
{
    try {
        vcl::Application->Initialize();
        vcl::Application->SetTitle("Quiltrex");
        vcl::Application->CreateForm(FormMain);
        vcl::Application->Run();
    } catch (const std::exception& exception) {
        vcl::Application->ShowException(exception);
    } catch (...) {
        // An exception of any other type is shown with an empty message.
        vcl::Application->ShowException(vcl::Exception(""));
    }
    return 0;
}
