
/*
 * Declares marshallers for three callback signatures under one prefix: VOID:INT,BOOL, VOID:INT and
 * BOOL:FLAGS. Two are extern functions that must be linked in from a matching source. VOID:INT is
 * just a macro for a marshaller that the object library already has, so its address equals the
 * library's.
 */
#ifndef __y_cclosure_user_marshal_MARSHAL_H__
#define __y_cclosure_user_marshal_MARSHAL_H__

#include	<yarvel-object.h>

Y_BEGIN_DECLS

/* VOID:INT,BOOL (/dev/stdin:1) */
extern void y_cclosure_user_marshal_VOID__INT_BOOLEAN (YClosure     *closure,
                                                       YValue       *return_value,
                                                       yuint         n_param_values,
                                                       const YValue *param_values,
                                                       ypointer      invocation_hint,
                                                       ypointer      marshal_data);
/* The list spells the type BOOL while the function uses BOOLEAN; the macro makes both spellings
   reach one function. */
#define y_cclosure_user_marshal_VOID__INT_BOOL	y_cclosure_user_marshal_VOID__INT_BOOLEAN

/* VOID:INT (/dev/stdin:2) */
#define y_cclosure_user_marshal_VOID__INT	y_cclosure_marshal_VOID__INT

/* BOOL:FLAGS (/dev/stdin:3) */
extern void y_cclosure_user_marshal_BOOLEAN__FLAGS (YClosure     *closure,
                                                    YValue       *return_value,
                                                    yuint         n_param_values,
                                                    const YValue *param_values,
                                                    ypointer      invocation_hint,
                                                    ypointer      marshal_data);
/* No function exists under this short name, so a debugger or linker shows the BOOLEAN spelling. */
#define y_cclosure_user_marshal_BOOL__FLAGS	y_cclosure_user_marshal_BOOLEAN__FLAGS

Y_END_DECLS

#endif /* __y_cclosure_user_marshal_MARSHAL_H__ */

