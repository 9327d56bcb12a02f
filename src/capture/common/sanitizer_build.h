#pragma once
// Which sanitizer this code is built with, for the few places whose
// behaviour or checks must differ under one: QV_THREAD_SANITIZER and
// QV_ADDRESS_SANITIZER are defined (as 1) when it runs under
// ThreadSanitizer or AddressSanitizer. GCC names them with
// __SANITIZE_THREAD__ / __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(QV_THREAD_SANITIZER)
#define QV_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer) && !defined(QV_ADDRESS_SANITIZER)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
