
/* Defines two marshallers for a callback that gets an instance and user data, takes no further
   arguments and returns nothing. One finds the instance in the first YValue, the other receives it
   as a plain pointer beside a va_list. Both then order the two pointers by the closure's swap
   flag, pick the function to call and call it. The peek macros read an argument through a getter
   under Y_ENABLE_DEBUG, and straight from data[0] otherwise. */
Y_BEGIN_DECLS

#ifdef Y_ENABLE_DEBUG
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
#define y_marshal_value_peek_char(v)     (v)->data[0].v_int
#define y_marshal_value_peek_uchar(v)    (v)->data[0].v_uint
#define y_marshal_value_peek_int(v)      (v)->data[0].v_int
#define y_marshal_value_peek_uint(v)     (v)->data[0].v_uint
#define y_marshal_value_peek_long(v)     (v)->data[0].v_long
#define y_marshal_value_peek_ulong(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_int64(v)    (v)->data[0].v_int64
#define y_marshal_value_peek_uint64(v)   (v)->data[0].v_uint64
#define y_marshal_value_peek_enum(v)     (v)->data[0].v_long
#define y_marshal_value_peek_flags(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_float(v)    (v)->data[0].v_float
#define y_marshal_value_peek_double(v)   (v)->data[0].v_double
#define y_marshal_value_peek_string(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_param(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_boxed(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_pointer(v)  (v)->data[0].v_pointer
#define y_marshal_value_peek_object(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_variant(v)  (v)->data[0].v_pointer
#endif /* !Y_ENABLE_DEBUG */


/* VOID:VOID (one.list:1) */
Y_GNUC_INTERNAL void my_VOID__VOID (YClosure     *closure,
                                    YValue       *return_value,
                                    yuint         n_param_values,
                                    const YValue *param_values,
                                    ypointer      invocation_hint,
                                    ypointer      marshal_data);
void
my_VOID__VOID (YClosure     *closure,
               YValue       *return_value Y_GNUC_UNUSED,
               yuint         n_param_values,
               const YValue *param_values,
               ypointer      invocation_hint Y_GNUC_UNUSED,
               ypointer      marshal_data)
{
  /* The function pointer is stored without its real type, so this typedef must agree with the
     callback's true parameters; the compiler cannot check the cast. */
  typedef void (*YMarshalFunc_VOID__VOID) (ypointer     data1,
                                           ypointer     data2);
  register YMarshalFunc_VOID__VOID callback;
  /* Valid only for a closure created as a C closure, because the callback field lies in YCClosure
     and not in the YClosure base. */
  register YCClosure *cc = (YCClosure*) closure;
  register ypointer data1, data2;

  /* The count includes the instance, so a signature without arguments has exactly one value. The
     check comes before param_values + 0 is read, and on failure the callback does not run. */
  y_return_if_fail (n_param_values == 1);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      /* Swapped closure: the user data goes first and the instance last, which suits a function
         whose own first parameter is that data. */
      data1 = closure->data;
      data2 = y_value_peek_pointer (param_values + 0);
    }
  else
    {
      data1 = y_value_peek_pointer (param_values + 0);
      data2 = closure->data;
    }
  /* A non-null marshal_data is itself the function to call and takes precedence over the closure's
     callback, so it must have the same signature. */
  callback = (YMarshalFunc_VOID__VOID) (marshal_data ? marshal_data : cc->callback);

  callback (data1,
            data2);
}
Y_GNUC_INTERNAL void my_VOID__VOIDv (YClosure     *closure,
                                     YValue       *return_value,
                                     ypointer      instance,
                                     va_list       args,
                                     ypointer      marshal_data,
                                     int           n_params,
                                     YType        *param_types);
/* There is no count to check here: the instance comes as its own parameter, and this signature has
   nothing to take from args, so args, n_params and param_types are not read. */
void
my_VOID__VOIDv (YClosure     *closure,
                YValue       *return_value,
                ypointer      instance,
                va_list       args,
                ypointer      marshal_data,
                int           n_params,
                YType        *param_types)
{
  typedef void (*YMarshalFunc_VOID__VOID) (ypointer     instance,
                                           ypointer     data);
  YCClosure *cc = (YCClosure*) closure;
  ypointer data1, data2;
  YMarshalFunc_VOID__VOID callback;

  /* Same order rule as in my_VOID__VOID, so a callback sees identical arguments whichever of the
     two marshallers runs. */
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
  /* As in the YValue form, marshal_data replaces the stored callback when it is set. */
  callback = (YMarshalFunc_VOID__VOID) (marshal_data ? marshal_data : cc->callback);

  callback (data1,
            data2);
}


Y_END_DECLS

