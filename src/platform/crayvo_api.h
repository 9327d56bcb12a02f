#pragma once
// The exports of the whiteboard library, shared by the library and its host.
// Window handles are QObject* passed as void*; text is wide (wchar_t).
#include <cwchar>

extern "C" {
using OpenCrayvoFn = void (*)();
using IsCrayvoOpenedFn = int (*)();
using CloseCrayvoFn = int (*)();
using ClearCrayvoFn = void (*)();
using SetOwnerFn = int (*)(void* owner, int annotation, const wchar_t* saveFolder, int sharePort);
using ImageZoomFn = int (*)(int enlarge);
using InsertImageFn = void (*)(const wchar_t* path);
using NewPageFn = void (*)(void* picture);
using NextPageFn = int (*)(int forward);
using SetAnimeFn = int (*)(int on);
using SetRotateAngleFn = int (*)(float degrees);
using SetTopMostFn = int (*)(int topMost);
using SetInputTextFn = void (*)(const wchar_t* text);
using SetLanguageFn = void (*)(const char* language);
}
