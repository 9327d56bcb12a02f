#include "hub/app/quorvane3_app.h"

int main(int argc, char** argv)
{
    CQuorvane3App app;
    return app.initInstance(argc, argv);
}
