! A Fortran host built against an installed fnn: its module file and
! libfnn_fortran.a. Evaluates a model and compares the outputs bit for bit.
!
!   host_f MODEL X1 X2 Y1 Y2
program host_f
  use fnn
  implicit none
  character(len=4096) :: path, arg
  real(c_double) :: x(2), y(2), want(2)
  integer(c_int64_t) :: status
  type(c_ptr) :: h
  integer :: i

  call get_command_argument(1, path)
  do i = 1, 2
    call get_command_argument(1 + i, arg)
    read (arg, *) x(i)
    call get_command_argument(3 + i, arg)
    read (arg, *) want(i)
  end do
  h = fnn_fromfile(path)
  if (.not. c_associated(h)) error stop 'the model does not load'
  status = fnn_predict(h, 2_c_int32_t, x, 2_c_int32_t, y)
  call fnn_delete(h)
  if (status /= 0) error stop 'a status other than 0'
  if (any(y /= want)) then
    print '(a, 2es25.17)', 'outputs', y
    error stop 'outputs differ'
  end if
  print '(a)', 'host_f: 2 outputs as expected'
end program host_f
