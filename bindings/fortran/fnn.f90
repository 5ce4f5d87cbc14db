! fnn - the Fortran binding of the fnn model engine's shared library.
!
!   use fnn
!   type(c_ptr) :: h
!   integer(c_int64_t) :: status
!   h = fnn_fromfile('models/m1.fnn')          ! blank padding is allowed
!   if (.not. c_associated(h)) stop 'no model'
!   status = fnn_predict(h, ninp, x, noutp, y)  ! 0, or -1 / -2 / -3 as in fnn.h
!   status = fnn_predictex(h, ninp, x, noutp, y, offsets)
!   call fnn_delete(h)
!
! The interfaces call the library's by-reference entry points (FNN_FROMFILE,
! FNN_PREDICT, FNN_PREDICTEX, FNN_DELETE): every argument is passed by reference
! except the name's length, which fnn_fromfile passes by value for the caller.
! The handle is the library's opaque pointer; the library reads the caller's
! variable and never writes it, so after fnn_delete the variable still holds the
! old value and must not be used again.
module fnn
  use, intrinsic :: iso_c_binding, only: c_associated, c_char, c_double, c_int32_t, c_int64_t, c_null_ptr, &
                                         c_ptr, c_size_t
  implicit none
  private
  public :: c_associated, c_double, c_int32_t, c_int64_t, c_null_ptr, c_ptr
  public :: fnn_fromfile, fnn_predict, fnn_predictex, fnn_delete

  interface
    ! Loads the model named by the first length characters of name (trailing
    ! blanks are dropped); a null pointer when no model could be loaded.
    function fnn_fromfile_c(name, length) bind(C, name="FNN_FROMFILE") result(handle)
      import :: c_char, c_ptr, c_size_t
      character(kind=c_char), intent(in) :: name(*)
      integer(c_size_t), value :: length
      type(c_ptr) :: handle
    end function fnn_fromfile_c

    ! Evaluates the model for the ninp inputs in x and writes its noutp outputs
    ! to y. Returns 0 on success, -1 (no model, or a value outside a scaler's
    ! domain), -2 (ninp is not the model's input count) or -3 (noutp is not the
    ! model's output count).
    function fnn_predict(handle, ninp, x, noutp, y) bind(C, name="FNN_PREDICT") result(status)
      import :: c_double, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), intent(in) :: handle
      integer(c_int32_t), intent(in) :: ninp
      real(c_double), intent(in) :: x(*)
      integer(c_int32_t), intent(in) :: noutp
      real(c_double), intent(out) :: y(*)
      integer(c_int64_t) :: status
    end function fnn_predict

    ! As fnn_predict, then adds offsets(j) to output j.
    function fnn_predictex(handle, ninp, x, noutp, y, offsets) bind(C, name="FNN_PREDICTEX") result(status)
      import :: c_double, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), intent(in) :: handle
      integer(c_int32_t), intent(in) :: ninp
      real(c_double), intent(in) :: x(*)
      integer(c_int32_t), intent(in) :: noutp
      real(c_double), intent(out) :: y(*)
      real(c_double), intent(in) :: offsets(*)
      integer(c_int64_t) :: status
    end function fnn_predictex

    ! Releases the model held in handle; a null handle is ignored.
    subroutine fnn_delete(handle) bind(C, name="FNN_DELETE")
      import :: c_ptr
      type(c_ptr), intent(in) :: handle
    end subroutine fnn_delete
  end interface

contains

  ! Loads the model file called name (relative or absolute; trailing blanks are
  ! not part of the name). A model not found there is looked up by its file name
  ! in the per-user model folder. Returns the handle, or a null pointer.
  function fnn_fromfile(name) result(handle)
    character(len=*), intent(in) :: name
    type(c_ptr) :: handle
    handle = fnn_fromfile_c(name, int(len(name), c_size_t))
  end function fnn_fromfile

end module fnn
