/* SPDX-License-Identifier: MIT */
/* qev_cxx17.h -- the language check of the library's C++ headers, which include it first.
 *
 * The C++ interface (quarbit::Dictionary, quarbit::Lexvana, the launcher's classes and its
 * string type) needs C++17: quarbit::Dictionary::Lookup returns a quarbit::Lexvana, which
 * can be neither copied nor moved, and only C++17's guaranteed copy elision lets a function
 * return such a value. An older standard would fail later with a deleted-function error;
 * this says why instead. The flat C interface (oobe_launcher.h, qev_utility.h,
 * oobelauncher_version.h) builds as C89, C99 and any C++. */
#ifndef QEV_CXX17_H
#define QEV_CXX17_H

#if !defined(__cplusplus)
#error "This liboobelauncher header is C++ (C++17 or later); from C include only oobe_launcher.h and qev_utility.h."
#elif __cplusplus < 201703L
#error "The C++ interface of liboobelauncher needs C++17 or later: compile with -std=c++17 (the CMake target OOBELauncher::oobelauncher asks for it). Only oobe_launcher.h and qev_utility.h build with an older standard."
#endif

#endif /* QEV_CXX17_H */
