// The window tests run offscreen unless a platform is named, with one
// application object for all of them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    vcl::SetCommandLine({});
    vcl::Application->Initialize();
    vcl::Application->SetTitle("Quiltrex");
    const int result = RUN_ALL_TESTS();
    vcl::Application->Finalize();
    return result;
}
