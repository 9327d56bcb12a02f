/*
 * Opens the whiteboard library at run time, fills a table of function pointers by name and hands
 * the table out only when the pointers that the program calls were all found. The helpers
 * crayvoOpened and crayvoClose accept a null table, so their callers need no check of their own.
 */
#include "hub/app/crayvo_binding.h"

#include "platform/logger.h"
#include "platform/quendra.h"

#include <dlfcn.h>

namespace {
template <typename Fn>
void lookUp(void* module, const char* name, Fn& out)
{
    // dlsym gives null for a name it cannot find, so `out` is overwritten in either case and
    // loadCrayvoApi tests the pointers afterwards. The cast checks no signature: Fn has to match
    // the library's function.
    out = reinterpret_cast<Fn>(dlsym(module, name));
}
}  // namespace

void bindCrayvoApi(CrayvoApi& t)
{
    lookUp(t.module, "openCrayvo", t.openCrayvo);
    lookUp(t.module, "insertImage", t.insertImage);
    lookUp(t.module, "closeCrayvo", t.closeCrayvo);
    lookUp(t.module, "setInputText", t.setInputText);
    lookUp(t.module, "isCrayvoOpened", t.isCrayvoOpened);
    lookUp(t.module, "setOwner", t.setOwner);
    lookUp(t.module, "imageZoom", t.imageZoom);
    lookUp(t.module, "setLanguage", t.setLanguage);
    lookUp(t.module, "clearCrayvo", t.clearCrayvo);
    lookUp(t.module, "nextPage", t.nextPage);
    lookUp(t.module, "setRotateAngle", t.setRotateAngle);
    lookUp(t.module, "setAnime", t.setAnime);
}

std::unique_ptr<CrayvoApi> loadCrayvoApi(const std::string& path)
{
    // RTLD_NODELETE: the library's widgets and Qt objects outlive any unload.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        logout("whiteboard library not loaded: %s", dlerror());
        return nullptr;
    }
    auto table = std::make_unique<CrayvoApi>();
    // Set before the binding, which reads the module from the table.
    table->module = module;
    bindCrayvoApi(*table);
    const bool complete = table->openCrayvo && table->insertImage && table->closeCrayvo && table->setInputText
                          && table->isCrayvoOpened && table->setOwner && table->imageZoom && table->clearCrayvo
                          && table->nextPage && table->setRotateAngle && table->setAnime;
    if (!complete) {
        logout("whiteboard library lacks a function: the whiteboard is unavailable");
        return nullptr;  // the module stays loaded; nothing of it is ever called
    }
    return table;
}

std::string crayvoLibraryPath() { return quendra::getAppDir() + "/libCrayvo4.so"; }

// A table from loadCrayvoApi has passed the completeness check, so the pointer itself is not
// tested again.
bool crayvoOpened(const CrayvoApi* table) { return table && table->isCrayvoOpened() != 0; }

void crayvoClose(const CrayvoApi* table)
{
    if (table)
        table->closeCrayvo();
}
