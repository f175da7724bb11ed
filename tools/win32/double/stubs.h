/* Stand-ins for the names of R.dll that the double does not model. For each
 * such name, tools/win32/run writes one line of stubs.c, with one of these:
 * a function that ends the process naming itself, whatever it was called
 * with; or a data symbol in a page of its own that is neither readable nor
 * writable, so that any access faults, and R.c's fault handler names it.
 * No declarations of R's own come in here, so a stub's type is its own. */
#ifndef RDOUBLE_STUBS_H
#define RDOUBLE_STUBS_H

void rdouble_unmodelled(const char *what, const char *name);

/* Each data stub: room for whatever R's data symbol holds. */
#define RDOUBLE_STUB_SIZE 64

typedef struct {
  const char *name;
  const char *address;
} rdouble_stub;

#define RDOUBLE_STUB_FUNCTION(name) \
  void name(void) { rdouble_unmodelled("R API function", #name); }
#define RDOUBLE_STUB_DATA(name) \
  __attribute__((section(".rstub$b"))) char name[RDOUBLE_STUB_SIZE];

/* The page-aligned bounds of the data stubs, and their names. */
extern char rdouble_stubs_begin[], rdouble_stubs_end[];
extern const rdouble_stub rdouble_data_stubs[];
extern const int rdouble_data_stub_count;

#endif
