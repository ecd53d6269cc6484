
/*
 * Adapts two callback signatures to the generic closure interface, each in two forms. The plain
 * form takes its arguments from an array of YValues whose first element is the instance; the form
 * ending in v gets the instance separately and reads the rest from a va_list. Both then put the
 * instance and the closure data in the order that the closure asks for, choose the callback and
 * call it. The v forms also hold copies or references of their arguments for the length of the
 * call, which the plain forms do not.
 */
#include	<yarvel-object.h>


#ifdef Y_ENABLE_DEBUG
/* This set reads each value through its public accessor function. The other set below defines the
   same names by direct field access, so the marshallers are written once for both. */
#define y_marshal_value_peek_boolean(v)  y_value_get_boolean (v)
#define y_marshal_value_peek_char(v)     y_value_get_schar (v)
#define y_marshal_value_peek_uchar(v)    y_value_get_uchar (v)
#define y_marshal_value_peek_int(v)      y_value_get_int (v)
#define y_marshal_value_peek_uint(v)     y_value_get_uint (v)
#define y_marshal_value_peek_long(v)     y_value_get_long (v)
#define y_marshal_value_peek_ulong(v)    y_value_get_ulong (v)
#define y_marshal_value_peek_int64(v)    y_value_get_int64 (v)
#define y_marshal_value_peek_uint64(v)   y_value_get_uint64 (v)
#define y_marshal_value_peek_enum(v)     y_value_get_enum (v)
#define y_marshal_value_peek_flags(v)    y_value_get_flags (v)
#define y_marshal_value_peek_float(v)    y_value_get_float (v)
#define y_marshal_value_peek_double(v)   y_value_get_double (v)
/* The cast yields a plain char pointer, which converts to the ypointer parameter of the callback. */
#define y_marshal_value_peek_string(v)   (char*) y_value_get_string (v)
#define y_marshal_value_peek_param(v)    y_value_get_param (v)
#define y_marshal_value_peek_boxed(v)    y_value_get_boxed (v)
#define y_marshal_value_peek_pointer(v)  y_value_get_pointer (v)
#define y_marshal_value_peek_object(v)   y_value_get_object (v)
#define y_marshal_value_peek_variant(v)  y_value_get_variant (v)
#else /* !Y_ENABLE_DEBUG */
/* WARNING: This code accesses YValues directly, which is UNSUPPORTED API.
 *          Do not access YValues directly in your code. Instead, use the
 *          y_value_get_*() functions
 */
#define y_marshal_value_peek_boolean(v)  (v)->data[0].v_int
/* There is no separate field for small integers: char shares v_int and uchar shares v_uint. A read
   must use the field in which the type keeps its value. */
#define y_marshal_value_peek_char(v)     (v)->data[0].v_int
#define y_marshal_value_peek_uchar(v)    (v)->data[0].v_uint
#define y_marshal_value_peek_int(v)      (v)->data[0].v_int
#define y_marshal_value_peek_uint(v)     (v)->data[0].v_uint
#define y_marshal_value_peek_long(v)     (v)->data[0].v_long
#define y_marshal_value_peek_ulong(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_int64(v)    (v)->data[0].v_int64
#define y_marshal_value_peek_uint64(v)   (v)->data[0].v_uint64
/* Enumerations are kept in the long field and flags in the unsigned long one, not in the int
   fields. */
#define y_marshal_value_peek_enum(v)     (v)->data[0].v_long
#define y_marshal_value_peek_flags(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_float(v)    (v)->data[0].v_float
#define y_marshal_value_peek_double(v)   (v)->data[0].v_double
/* From here on the macros hand out the stored pointer itself, without a copy or a new reference,
   so it stays valid only as long as the value does. */
#define y_marshal_value_peek_string(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_param(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_boxed(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_pointer(v)  (v)->data[0].v_pointer
#define y_marshal_value_peek_object(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_variant(v)  (v)->data[0].v_pointer
#endif /* !Y_ENABLE_DEBUG */


/* BOOLEAN:INT,STRING */
void
y_cclosure_user_marshal_BOOLEAN__INT_STRING (YClosure     *closure,
                                             YValue       *return_value Y_GNUC_UNUSED,
                                             yuint         n_param_values,
                                             const YValue *param_values,
                                             ypointer      invocation_hint Y_GNUC_UNUSED,
                                             ypointer      marshal_data)
{
  /* The callback pointer is stored without its real type, so it must be cast to this exact
     signature before the call. A mismatch in the arguments or the return type would be undefined
     behaviour. */
  typedef yboolean (*YMarshalFunc_BOOLEAN__INT_STRING) (ypointer     data1,
                                                        yint         arg_1,
                                                        ypointer     arg_2,
                                                        ypointer     data2);
  register YMarshalFunc_BOOLEAN__INT_STRING callback;
  register YCClosure *cc = (YCClosure*) closure;
  register ypointer data1, data2;
  yboolean v_return;

  y_return_if_fail (return_value != NULL);
  /* The instance, the int and the string make 3. The fixed offsets below depend on this. */
  y_return_if_fail (n_param_values == 3);

  /* A swapped closure gets its own data as the first argument and the instance as the last;
     otherwise it is the other way round. */
  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = y_value_peek_pointer (param_values + 0);
    }
  else
    {
      data1 = y_value_peek_pointer (param_values + 0);
      data2 = closure->data;
    }
  /* A callback passed in marshal_data takes precedence over the one stored in the closure. */
  callback = (YMarshalFunc_BOOLEAN__INT_STRING) (marshal_data ? marshal_data : cc->callback);

  /* The arguments start at index 1, because index 0 holds the instance. */
  v_return = callback (data1,
                       y_marshal_value_peek_int (param_values + 1),
                       y_marshal_value_peek_string (param_values + 2),
                       data2);

  y_value_set_boolean (return_value, v_return);
}
/* Same callback signature as above, but without YValues for the arguments. Here param_types leaves
   out the instance, so the string has index 1 where the array form has it at index 2. */
void
y_cclosure_user_marshal_BOOLEAN__INT_STRINGv (YClosure     *closure,
                                              YValue       *return_value,
                                              ypointer      instance,
                                              va_list       args,
                                              ypointer      marshal_data,
                                              int           n_params,
                                              YType        *param_types)
{
  typedef yboolean (*YMarshalFunc_BOOLEAN__INT_STRING) (ypointer     instance,
                                                        yint         arg_0,
                                                        ypointer     arg_1,
                                                        ypointer     data);
  YCClosure *cc = (YCClosure*) closure;
  ypointer data1, data2;
  YMarshalFunc_BOOLEAN__INT_STRING callback;
  yint arg0;
  ypointer arg1;
  va_list args_copy;
  yboolean v_return;

  y_return_if_fail (return_value != NULL);

  /* Reading from a copy leaves the caller's list at its position, so the caller can still use it
     afterwards. */
  Y_VA_COPY (args_copy, args);
  /* The reads must follow the order and the types of the signal's arguments, since a va_list
     carries no type information. */
  arg0 = (yint) va_arg (args_copy, yint);
  arg1 = (ypointer) va_arg (args_copy, ypointer);
  /* Unless the type is marked as static scope, the string is duplicated, so the callback can still
     use it if the original is freed during the call. NULL is passed on as it is. */
  if ((param_types[1] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg1 != NULL)
    arg1 = y_strdup (arg1);
  va_end (args_copy);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = instance;
    }
  else
    {
      data1 = instance;
      data2 = closure->data;
    }
  callback = (YMarshalFunc_BOOLEAN__INT_STRING) (marshal_data ? marshal_data : cc->callback);

  v_return = callback (data1,
                       arg0,
                       arg1,
                       data2);
  /* The same condition as at the duplication, and arg1 has not changed since, so exactly the
     string that was duplicated is freed. */
  if ((param_types[1] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg1 != NULL)
    y_free (arg1);

  y_value_set_boolean (return_value, v_return);
}


/* VOID:BOXED,OBJECT */
void
y_cclosure_user_marshal_VOID__BOXED_OBJECT (YClosure     *closure,
                                            YValue       *return_value Y_GNUC_UNUSED,
                                            yuint         n_param_values,
                                            const YValue *param_values,
                                            ypointer      invocation_hint Y_GNUC_UNUSED,
                                            ypointer      marshal_data)
{
  typedef void (*YMarshalFunc_VOID__BOXED_OBJECT) (ypointer     data1,
                                                   ypointer     arg_1,
                                                   ypointer     arg_2,
                                                   ypointer     data2);
  register YMarshalFunc_VOID__BOXED_OBJECT callback;
  register YCClosure *cc = (YCClosure*) closure;
  register ypointer data1, data2;

  /* Only the argument count is checked. There is no result to store, so return_value is not used. */
  y_return_if_fail (n_param_values == 3);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = y_value_peek_pointer (param_values + 0);
    }
  else
    {
      data1 = y_value_peek_pointer (param_values + 0);
      data2 = closure->data;
    }
  callback = (YMarshalFunc_VOID__BOXED_OBJECT) (marshal_data ? marshal_data : cc->callback);

  /* Both pointers are borrowed from the array. No copy of the boxed value and no reference to the
     object is taken. */
  callback (data1,
            y_marshal_value_peek_boxed (param_values + 1),
            y_marshal_value_peek_object (param_values + 2),
            data2);
}
/* The boxed value and the object are both kept alive across the call, but by different means: one
   is copied and the other is referenced. */
void
y_cclosure_user_marshal_VOID__BOXED_OBJECTv (YClosure     *closure,
                                             YValue       *return_value,
                                             ypointer      instance,
                                             va_list       args,
                                             ypointer      marshal_data,
                                             int           n_params,
                                             YType        *param_types)
{
  typedef void (*YMarshalFunc_VOID__BOXED_OBJECT) (ypointer     instance,
                                                   ypointer     arg_0,
                                                   ypointer     arg_1,
                                                   ypointer     data);
  YCClosure *cc = (YCClosure*) closure;
  ypointer data1, data2;
  YMarshalFunc_VOID__BOXED_OBJECT callback;
  ypointer arg0;
  ypointer arg1;
  va_list args_copy;

  Y_VA_COPY (args_copy, args);
  arg0 = (ypointer) va_arg (args_copy, ypointer);
  /* The static scope mark is a bit within the type value. It is tested first and then masked out,
     because y_boxed_copy() needs the bare type. */
  if ((param_types[0] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg0 != NULL)
    arg0 = y_boxed_copy (param_types[0] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg0);
  arg1 = (ypointer) va_arg (args_copy, ypointer);
  /* The reference does not depend on the static scope mark, so the matching release below tests
     only for NULL. */
  if (arg1 != NULL)
    arg1 = y_object_ref (arg1);
  va_end (args_copy);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = instance;
    }
  else
    {
      data1 = instance;
      data2 = closure->data;
    }
  callback = (YMarshalFunc_VOID__BOXED_OBJECT) (marshal_data ? marshal_data : cc->callback);

  callback (data1,
            arg0,
            arg1,
            data2);
  /* Frees the copy with the same bare type that made it. A static scope value was not copied and
     still belongs to the caller. */
  if ((param_types[0] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg0 != NULL)
    y_boxed_free (param_types[0] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg0);
  /* Drops the reference taken before the call, which may be the last one if the callback released
     the others. */
  if (arg1 != NULL)
    y_object_unref (arg1);
}


