#pragma once
// The main program's table of whiteboard functions, looked up by name in
// the library of the program folder. The table is usable only when the
// library and all eleven functions that the program calls were found;
// `setLanguage` is asked for but the library exports none, and it is never
// called. The library is never unloaded (it holds Qt widgets).
#include "platform/crayvo_api.h"

#include <memory>
#include <string>

struct CrayvoApi {
    OpenCrayvoFn openCrayvo = nullptr;
    InsertImageFn insertImage = nullptr;
    CloseCrayvoFn closeCrayvo = nullptr;
    SetInputTextFn setInputText = nullptr;
    IsCrayvoOpenedFn isCrayvoOpened = nullptr;
    SetOwnerFn setOwner = nullptr;
    ImageZoomFn imageZoom = nullptr;
    SetLanguageFn setLanguage = nullptr;
    ClearCrayvoFn clearCrayvo = nullptr;
    NextPageFn nextPage = nullptr;
    SetRotateAngleFn setRotateAngle = nullptr;
    SetAnimeFn setAnime = nullptr;
    void* module = nullptr;
};

// Looks the twelve names up in an opened library.
void bindCrayvoApi(CrayvoApi& table);

// Loads the library at `path` and binds the table; null when the library
// is missing or one of the eleven used functions is.
std::unique_ptr<CrayvoApi> loadCrayvoApi(const std::string& path);

// The library's file in the program folder.
std::string crayvoLibraryPath();

// The calls the main dialog makes through a table that may be null (the
// library not bound): skipped then, and the board counts as closed.
bool crayvoOpened(const CrayvoApi* table);
void crayvoClose(const CrayvoApi* table);
