#include "util/class.h"

const char *default_instance_name(void *ctx)
{
    const Class *cls = context_class(ctx);
    return cls ? cls->name : "NULL";
}

ClassCategory class_category(void *ctx)
{
    const Class *cls = context_class(ctx);
    return cls ? cls->default_category : CLASS_CATEGORY_NA;
}
