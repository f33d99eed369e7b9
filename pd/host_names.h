// Forced include (-include) for every object source and for the host
// core and its Pd back-end: gives each host operation, each host record
// and the class's `main` a name of its own. Pd exports functions of the same
// names (gensym, class_new, dsp_add, outlet_new, ...) with other signatures;
// within one link a definition of ours would capture Pd's calls, and an
// object's call could reach Pd's. Renamed here, the two sets never meet: the
// half that calls Pd (pd/pd_glue.cpp) sees only m_pd.h and pd/bridge.h.
#pragma once

// Host operations (core/external/host_api.h).
#define class_new vxpd_class_new
#define class_addmethod vxpd_class_addmethod
#define class_dspinit vxpd_class_dspinit
#define class_register vxpd_class_register
#define gensym vxpd_gensym
#define object_alloc vxpd_object_alloc
#define z_dsp_setup vxpd_z_dsp_setup
#define outlet_new vxpd_outlet_new
#define z_dsp_free vxpd_z_dsp_free
#define dsp_add vxpd_dsp_add
#define dsp_add64 vxpd_dsp_add64
#define sys_getsr vxpd_sys_getsr
#define attr_offset_new vxpd_attr_offset_new
#define class_addattr vxpd_class_addattr
#define class_attr_get vxpd_class_attr_get
#define attr_addfilter_clip vxpd_attr_addfilter_clip
#define class_attr_addattr_parse vxpd_class_attr_addattr_parse
#define class_attr_addattr_format vxpd_class_attr_addattr_format
#define attr_args_offset vxpd_attr_args_offset
#define attr_args_process vxpd_attr_args_process
#define atom_gettype vxpd_atom_gettype
#define atom_getlong vxpd_atom_getlong
#define atom_getfloatarg vxpd_atom_getfloatarg
#define proxy_getinlet vxpd_proxy_getinlet
#define object_method vxpd_object_method
#define sysmem_newptr vxpd_sysmem_newptr
#define sysmem_freeptr vxpd_sysmem_freeptr
#define object_post vxpd_object_post
#define object_error vxpd_object_error

// Host records: Pd has records of these names too.
#define t_class vxpd_t_class
#define t_symbol vxpd_t_symbol
#define t_atom vxpd_t_atom
#define t_object vxpd_t_object
#define t_pxobject vxpd_t_pxobject
#define t_signal vxpd_t_signal
#define word vxpd_word

// The class's entry points; the pd executable exports a main of its own.
#define main vxpd_class_main
#define ext_main vxpd_ext_main
