/* SPDX-License-Identifier: MIT */
/* Symbol visibility for the OOBE launcher library.
 *
 * The library is built with hidden visibility; QEV_EXPORT marks the functions, data and
 * classes that hosts and sibling components link against. */
#ifndef QEV_EXPORT_H
#define QEV_EXPORT_H

#define QEV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define QEV_EXTERN_C extern "C"
#else
#define QEV_EXTERN_C
#endif

#endif /* QEV_EXPORT_H */
