/* ksmedia.h - kernel streaming definitions; filled in by the "miniports" engineer. */
#ifndef HOSTKM_KSMEDIA_H
#define HOSTKM_KSMEDIA_H
#endif
