/* syslog lines of cinerra: facility LOG_USER, levels debug and err. */
#ifndef CNR_LOG_H
#define CNR_LOG_H

#include <syslog.h>

#define CNR_LOG_IDENT "cinerra 1.0"
#define CNR_LOG_DEBUG(...) syslog(LOG_USER | LOG_DEBUG, __VA_ARGS__)
#define CNR_LOG_ERR(...) syslog(LOG_USER | LOG_ERR, __VA_ARGS__)

#endif
