/* ks.h - kernel streaming definitions; filled in by the "miniports" engineer. */
#ifndef HOSTKM_KS_H
#define HOSTKM_KS_H
#endif
